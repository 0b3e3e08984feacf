import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultDoc, docText, type CollageDoc } from './doc';
import { CollageKeeper } from './keeper.svelte';

const frame = (id: string) => ({ id, photo: 1, x: 0, y: 0, w: 0.25, h: 0.25, fx: 0.5, fy: 0.5, zoom: 1 });

function make(fail = false) {
  const sent: string[] = [];
  const replaced: CollageDoc[] = [];
  const api = {
    set_collage: vi.fn(async ({ doc }: { doc: string }) => {
      if (fail) throw new Error('The collage is too big to keep.');
      sent.push(doc);
    }),
  };
  const keeper = new CollageKeeper(api, defaultDoc(null), (d) => replaced.push(d));
  keeper.load(defaultDoc(null));
  return { keeper, sent, replaced, api };
}

describe('keeping the collage', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stores the last of a burst of changes 400 ms after it', async () => {
    const { keeper, sent } = make();
    keeper.change({ ...keeper.doc, gap: 5 }, 'a');
    await vi.advanceTimersByTimeAsync(300);
    keeper.change({ ...keeper.doc, gap: 6 }, 'b');
    await vi.advanceTimersByTimeAsync(399);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.map((t) => JSON.parse(t).gap)).toEqual([6]);
  });

  it('sends a pending change at once when the tool goes, and shows a failure', async () => {
    const { keeper, sent } = make();
    keeper.change({ ...keeper.doc, gap: 7 }, 'a');
    keeper.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(1);

    const failing = make(true);
    failing.keeper.change({ ...failing.keeper.doc, gap: 7 }, 'a');
    await vi.advanceTimersByTimeAsync(400);
    expect(failing.keeper.error).toBe('The collage is too big to keep.');
  });

  it('gathers changes while the pointer is held into one step under the last label', async () => {
    const { keeper, replaced } = make();
    keeper.pointer(true);
    keeper.change({ ...keeper.doc, frames: [{ ...frame('a'), x: 0.1 }] }, 'Moved a photo');
    await vi.advanceTimersByTimeAsync(1000);
    keeper.change({ ...keeper.doc, frames: [{ ...frame('a'), x: 0.2 }] }, 'Moved a photo');
    expect(keeper.undoLabel).toBeNull();
    keeper.pointer(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(keeper.undoLabel).toBe('Moved a photo');

    await keeper.scope.undo();
    expect(keeper.doc.frames).toEqual([]);
    expect(replaced.at(-1)?.frames).toEqual([]);
    expect([keeper.undoLabel, keeper.redoLabel]).toEqual([null, 'Moved a photo']);
    await keeper.scope.redo();
    expect(keeper.doc.frames[0].x).toBe(0.2);
  });

  it('takes a step 350 ms after the last change, and none for a change that is put back', async () => {
    const { keeper } = make();
    const start = keeper.doc;
    keeper.change({ ...start, gap: 9 }, 'Changed the collage settings');
    keeper.change(start, 'Changed the collage settings');
    await vi.advanceTimersByTimeAsync(350);
    expect(keeper.undoLabel).toBeNull();
    keeper.change({ ...start, gap: 9 }, 'Changed the collage settings');
    await vi.advanceTimersByTimeAsync(350);
    expect(keeper.undoLabel).toBe('Changed the collage settings');
    expect(docText(keeper.doc)).toContain('"gap":9');
  });
});
