import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NoticeStore } from '../state/notices.svelte';
import { DocumentHistory, HistoryCommitter, LocalUndoStack } from './local';
import { UndoRegistry, type UndoBackend } from './registry.svelte';

function backend(over: Partial<UndoBackend> = {}): UndoBackend {
  return {
    undo: async () => null,
    redo: async () => null,
    undoState: async () => ({ undo: 'Hid 2 photos', redo: null }),
    ...over,
  };
}

describe('undo registry', () => {
  it('takes the start labels, then the labels of every undo event', async () => {
    const r = new UndoRegistry(backend(), new NoticeStore());
    await r.load(backend());
    expect(r.labels).toEqual({ undo: 'Hid 2 photos', redo: null });
    r.onUndoEvent({ what: 'done', label: 'x', note: true, tables: ['photos'], state: { undo: 'x', redo: 'y' } });
    expect(r.current.undoLabel()).toBe('x');
    expect(r.current.redoLabel()).toBe('y');
  });

  it.each([
    ['undone', ['photos'], 1, 0],
    ['redone', ['picks', 'user_tags'], 0, 1],
    ['done', ['photos', 'picks'], 0, 0],
    ['failed', ['photos'], 0, 0],
    ['undone', ['trip_names'], 0, 0],
  ])('"%s" touching %j refreshes photos %d, picks %d', (what, tables, photos, picks) => {
    const r = new UndoRegistry(backend(), new NoticeStore());
    const onPhotos = vi.fn();
    const onPicks = vi.fn();
    r.registerRefresh(['photos', 'folders'], onPhotos);
    r.registerRefresh(['picks'], onPicks);
    r.onUndoEvent({ what, label: '', note: false, tables, state: { undo: null, redo: null } });
    expect(onPhotos).toHaveBeenCalledTimes(photos);
    expect(onPicks).toHaveBeenCalledTimes(picks);
  });

  it('stops refreshing a screen that unregistered', () => {
    const r = new UndoRegistry(backend(), new NoticeStore());
    const fn = vi.fn();
    const off = r.registerRefresh(['photos'], fn);
    off();
    r.onUndoEvent({ what: 'undone', label: '', note: false, tables: ['photos'], state: { undo: null, redo: null } });
    expect(fn).not.toHaveBeenCalled();
  });

  it('posts one "undo-failed" notice and clears it on the next try', async () => {
    let fail = true;
    const notices = new NoticeStore();
    const r = new UndoRegistry(
      backend({
        undo: async () => {
          if (fail) throw new Error("Error: Can't undo: that has changed since.");
        },
      }),
      notices,
    );
    await r.undoCurrent();
    await r.undoCurrent();
    expect(notices.list.map((n) => [n.key, n.kind, n.text])).toEqual([
      ['undo-failed', 'problem', "Can't undo: that has changed since."],
    ]);
    fail = false;
    await r.undoCurrent();
    expect(notices.list).toEqual([]);
  });

  it('leaves a tool scope only while it is current', () => {
    const r = new UndoRegistry(backend(), new NoticeStore());
    const stack = new LocalUndoStack();
    const scope = (id: string) => ({
      id,
      undoLabel: () => stack.undoLabel(),
      redoLabel: () => stack.redoLabel(),
      undo: () => stack.undo(),
      redo: () => stack.redo(),
    });
    const a = scope('a');
    const b = scope('b');
    r.enterScope(a);
    r.enterScope(b);
    r.leaveScope(a);
    expect(r.current.id).toBe('b');
    r.leaveScope(b);
    expect(r.current.id).toBe('data');
  });
});

describe('local undo stack', () => {
  const entry = (label: string, log: string[], fail = false) => ({
    label,
    undo: async () => {
      if (fail) throw new Error('no');
      log.push(`undo ${label}`);
    },
    redo: async () => {
      log.push(`redo ${label}`);
    },
  });

  it('undoes and redoes in order; a push empties the redo list', async () => {
    const log: string[] = [];
    const s = new LocalUndoStack();
    s.push(entry('a', log));
    s.push(entry('b', log));
    await s.undo();
    expect([s.undoLabel(), s.redoLabel()]).toEqual(['a', 'b']);
    await s.redo();
    await s.undo();
    s.push(entry('c', log));
    expect([s.undoLabel(), s.redoLabel()]).toEqual(['c', null]);
    expect(log).toEqual(['undo b', 'redo b', 'undo b']);
  });

  it('keeps only the last entries up to its limit', () => {
    const s = new LocalUndoStack(3);
    for (const l of ['1', '2', '3', '4', '5']) s.push(entry(l, []));
    expect(s.size).toEqual({ undo: 3, redo: 0 });
  });

  it('keeps an entry whose undo fails on the undo list', async () => {
    const s = new LocalUndoStack();
    s.push(entry('x', [], true));
    await expect(s.undo()).rejects.toThrow('no');
    expect(s.size).toEqual({ undo: 1, redo: 0 });
    await s.redo();
    expect(s.undoLabel()).toBe('x');
  });
});

describe('document history and committer', () => {
  let doc = { n: 0 };
  const access = {
    get: () => ({ ...doc }),
    set: (d: { n: number }) => {
      doc = { ...d };
    },
    equal: (a: { n: number }, b: { n: number }) => a.n === b.n,
  };

  beforeEach(() => {
    doc = { n: 0 };
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('adds no step for an unchanged document and restores snapshots', async () => {
    const h = new DocumentHistory(access);
    h.commit('nothing');
    expect(h.stack.size.undo).toBe(0);
    doc = { n: 1 };
    h.commit('one');
    doc = { n: 2 };
    h.commit('two');
    await h.stack.undo();
    expect(doc.n).toBe(1);
    h.commit('same again');
    expect(h.stack.size).toEqual({ undo: 1, redo: 1 });
    await h.stack.redo();
    expect(doc.n).toBe(2);
  });

  it('turns a pointer drag of many changes into one step', () => {
    const h = new DocumentHistory(access);
    const c = new HistoryCommitter(h, 'Moved the photo');
    c.pointer(true);
    for (let i = 1; i <= 20; i++) {
      doc = { n: i };
      c.changed();
      vi.advanceTimersByTime(400);
    }
    expect(h.stack.size.undo).toBe(0);
    c.pointer(false);
    vi.advanceTimersByTime(0);
    expect(h.stack.size.undo).toBe(1);
    expect(h.stack.undoLabel()).toBe('Moved the photo');
  });

  it('commits 350 ms after the last change, under a label set by name', () => {
    const h = new DocumentHistory(access);
    const c = new HistoryCommitter(h, 'Changed');
    c.name('Turned the photo');
    doc = { n: 1 };
    c.changed();
    vi.advanceTimersByTime(349);
    expect(h.stack.size.undo).toBe(0);
    vi.advanceTimersByTime(1);
    expect(h.stack.undoLabel()).toBe('Turned the photo');
    doc = { n: 2 };
    c.changed();
    c.stop();
    vi.advanceTimersByTime(1000);
    expect(h.stack.size.undo).toBe(1);
  });
});
