import { afterEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type Handler } from '../../lib/api/scripted-backend';
import type { Photo } from '../../lib/api/types';
import { CommandError } from '../../lib/shell';
import type { Source } from '../working-on';
import type { BuiltInfo, DraftResult } from '../../lib/api/types';
import { MosaicModel } from './mosaic-model.svelte';

const photo = (id: number, over: Partial<Photo> = {}) =>
  ({ id, kind: 'photo', path: `/p/${id}.jpg`, mtime: 1, size: 1, width: 3000, height: 2000, ...over }) as Photo;
const draft = (key: string): DraftResult => ({ jpeg_base64: 'AA', cols: 10, rows: 8, tiles: 80, photos: 20, skipped: 0, gap_used: 8, key });
const built = (key: string): BuiltInfo => ({ key, width: 2400, height: 3000, dpi: 300, levels: 5, built_at: 1, cols: 10, rows: 8 });
const quiet = async () => () => {};

/** A model over scripted commands, given the photo chosen in Browse. */
function tool(own: Record<string, Handler>, chosen: Photo | null = photo(5)) {
  const backend = scriptedBackend({
    get_mosaic: () => null,
    get_mosaic_built: () => null,
    mosaic_status: () => ({ phase: 'idle', done: 0, total: 0 }),
    set_mosaic: () => null,
    mosaic_index: () => null,
    ...own,
  });
  const sources: Source[] = [];
  const inputs = { photo: chosen, browse: null, source: 'filtered' as Source, onsource: (s: Source) => sources.push(s) };
  const m = new MosaicModel(backend.api, quiet, inputs, 'GB');
  return { m, sources, ...backend };
}

const count = (names: string[], name: string) => names.filter((n) => n === name).length;

describe("the mosaic tool's model", () => {
  afterEach(() => vi.useRealTimers());

  it('starts from the kept design and picture, takes the Browse photo as its source and keeps each change', async () => {
    const kept = JSON.stringify({ v: 1, target: 2, focusX: 0.2, focusY: 0.3, zoom: 2, source: 'picked', tileMm: 9 });
    const { m, sources, calls } = tool({ get_mosaic: () => kept, get_mosaic_built: () => built('k1') });
    await m.start();
    expect(sources).toEqual(['picked']);
    expect([m.view, m.target?.id, m.doc.target, m.doc.focusX, m.doc.zoom, m.doc.tileMm]).toEqual(['built', 5, 5, 0.5, 1, 9]);
    expect(m.tool.scope.undoLabel()).toBeNull();

    m.change({ gap: 12 }, 'Changed the gap');
    m.docChanged();
    m.dispose();
    const sent = calls.filter(([n]) => n === 'set_mosaic').map(([, a]) => JSON.parse(a.doc as string));
    expect(sent).toMatchObject([{ gap: 12, target: 5, tileMm: 9 }]);
  });

  it('without a Browse picture reopens the kept source photo, or says what to choose', async () => {
    const { m } = tool({ get_mosaic: () => JSON.stringify({ target: 2 }), get_photo: () => photo(2) }, photo(7, { kind: 'video' }));
    await m.start();
    expect(m.target?.id).toBe(2);

    const none = tool({ get_photo: () => null }, photo(7, { kind: 'video' })).m;
    await none.start();
    expect([none.args, none.stageMessage]).toEqual([null, 'The photo chosen in Browse is a video. Choose a picture: the mosaic rebuilds it.']);
  });

  it('prepares a source once for its drafts and says when preparing was stopped', async () => {
    let cancel = false;
    const { m, names } = tool({
      mosaic_draft: () => {
        if (cancel) throw new CommandError('Cancelled.');
        return draft('k1');
      },
    });
    await m.start();
    m.quickDraft();
    await vi.waitFor(() => expect(m.draft?.key).toBe('k1'));
    cancel = true;
    await m.makeDraft();
    expect([count(names(), 'mosaic_index'), m.draft?.key, m.error]).toEqual([1, 'k1', null]);
    expect(m.note).toBe('Preparing the photos was stopped. Change something to start again.');
  });

  it('builds the final picture, drafts the same design again, and keeps the old picture when a build is stopped', async () => {
    let stop = false;
    const { m, names } = tool({
      mosaic_draft: () => draft('k2'),
      mosaic_build: () => {
        if (stop) throw new CommandError('Cancelled.');
        return built('k2');
      },
    });
    await m.start();
    await m.final();
    expect([m.view, m.job, m.built?.key]).toEqual(['built', null, 'k2']);
    await vi.waitFor(() => expect(m.current).toBe(true));

    m.change({ blend: 0.5 });
    stop = true;
    m.draft = draft('k3');
    await m.final();
    expect([m.built?.key, m.note, m.error, count(names(), 'mosaic_build')]).toEqual(['k2', 'Stopped. The picture built before is still there.', null, 2]);
  });

  it('follows a build started before the window opened until it ends, then shows its picture', async () => {
    vi.useFakeTimers();
    let status = { phase: 'build', done: 3, total: 10 };
    const { m } = tool({ mosaic_status: () => status, get_mosaic_built: () => (status.phase === 'idle' ? built('k9') : null) });
    await m.start();
    expect(m.job).toEqual({ kind: 'build', done: 3, total: 10, external: true });
    status = { phase: 'build', done: 7, total: 10 };
    await vi.advanceTimersByTimeAsync(700);
    expect(m.job?.done).toBe(7);
    status = { phase: 'idle', done: 0, total: 0 };
    await vi.advanceTimersByTimeAsync(700);
    expect([m.job, m.view, m.built?.key]).toEqual([null, 'built', 'k9']);
    m.dispose();
  });
});
