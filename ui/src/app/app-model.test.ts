import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend as backend } from '../lib/api/scripted-backend';
import type { DayGroup, Photo } from '../lib/api/types';
import { AppModel } from './app-model.svelte';

const photo = (id: number): Photo =>
  ({ id, folder_id: 1, path: `/p/${id}.jpg`, size: 1, mtime: 1, kind: 'photo' }) as Photo;

function library(ids: number[], groups: DayGroup[] = [{ day: '2024-01-01', count: ids.length, first_index: 0 }]) {
  return {
    max_photo_id: () => Math.max(0, ...ids),
    count_photos: () => ids.length,
    list_day_groups: () => groups,
    list_photos: (a: Record<string, unknown>) => ids.slice(a.offset as number, (a.offset as number) + (a.limit as number)).map(photo),
    photo_position: (a: Record<string, unknown>) => {
      const i = ids.indexOf(a.id as number);
      return i < 0 ? null : i;
    },
  };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('view reload', () => {
  it('lets a filter change made during a reload win over the older reply', async () => {
    const slow = deferred<number>();
    let first = true;
    const { api } = backend({
      ...library([3, 2, 1]),
      count_photos: (a) => {
        if (first) {
          first = false;
          return slow.promise;
        }
        return a.kind === 'video' ? 1 : 3;
      },
    });
    const app = new AppModel(api);
    const older = app.reloadView();
    app.setRequested({ kind: 'video' });
    await settle();
    slow.resolve(3);
    await older;
    await settle();
    expect(app.shown?.kind).toBe('video');
    expect(app.count).toBe(1);
  });

  it('pins the view to the highest id and raises the version', async () => {
    const { api } = backend(library([5, 4]));
    const app = new AppModel(api);
    await app.reloadView();
    expect(app.shown?.maxId).toBe(5);
    expect(app.version).toBe(1);
  });

  it('keeps the same photo selected at its new position, unless reset', async () => {
    let ids = [3, 2, 1];
    const { api } = backend({
      max_photo_id: () => 9,
      count_photos: () => ids.length,
      list_day_groups: () => [{ day: null, count: ids.length, first_index: 0 }],
      list_photos: (a) => ids.slice(a.offset as number, (a.offset as number) + 1).map(photo),
      photo_position: (a) => ids.indexOf(a.id as number),
    });
    const app = new AppModel(api);
    await app.reloadView();
    app.setSelected(1);
    await settle();
    expect(app.current?.id).toBe(2);
    ids = [9, 3, 2, 1];
    await app.reloadView();
    await settle();
    expect(app.selected).toBe(2);
    await app.reloadView(true);
    expect(app.selected).toBeNull();
    expect(app.scrollRequest.group).toBe(-1);
  });

  it('keeps a photo clicked while the view was being read, even before its row arrived', async () => {
    const slow = deferred<number>();
    let held = false;
    const lib = library([3, 2, 1]);
    const { api } = backend({ ...lib, max_photo_id: () => (held ? slow.promise : 3) });
    const app = new AppModel(api);
    await app.reloadView();
    held = true;
    const reload = app.reloadView();
    app.setSelected(2);
    slow.resolve(3);
    await reload;
    await settle();
    expect(app.selected).toBe(2);
    expect(app.current?.id).toBe(1);
  });

  it('keeps the previous view when a reload fails', async () => {
    let fail = false;
    const lib = library([1]);
    const { api } = backend({ ...lib, max_photo_id: () => (fail ? Promise.reject(new Error('Error: database is locked')) : 1) });
    const app = new AppModel(api);
    await app.reloadView();
    fail = true;
    app.setRequested({ kind: 'photo' });
    await settle();
    expect(app.shown?.kind).toBeNull();
    expect(app.version).toBe(1);
  });
});

describe('silent refresh', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout'] }));
  afterEach(() => vi.useRealTimers());

  it('never runs while a photo is selected or a viewer is open', async () => {
    const { api, calls } = backend(library([1, 2]));
    const app = new AppModel(api);
    await app.reloadView();
    app.setSelected(0);
    expect(await app.refreshQuietly()).toBe(false);
    app.setSelected(null);
    app.openInWindow(0);
    expect(await app.refreshQuietly()).toBe(false);
    expect(calls.filter(([n]) => n === 'max_photo_id')).toHaveLength(1);
  });

  it('ignores an unchanged result and applies a changed one without a reset', async () => {
    let groups: DayGroup[] = [{ day: '2024-01-01', count: 2, first_index: 0 }];
    const { api } = backend({ ...library([1, 2]), list_day_groups: () => groups });
    const app = new AppModel(api);
    await app.reloadView();
    const scroll = app.scrollRequest.n;
    expect(await app.refreshQuietly()).toBe(false);
    expect(app.version).toBe(1);
    vi.advanceTimersByTime(1500);
    groups = [{ day: '2024-01-02', count: 1, first_index: 0 }, ...groups.map((g) => ({ ...g, first_index: 1 }))];
    expect(await app.refreshQuietly()).toBe(true);
    expect(app.version).toBe(2);
    expect(app.scrollRequest.n).toBe(scroll);
  });

  it('runs at most about once every 1.5 s', async () => {
    const { api, calls } = backend(library([1]));
    const app = new AppModel(api);
    await app.reloadView();
    const reads = () => calls.filter(([n]) => n === 'max_photo_id').length;
    await app.refreshQuietly();
    expect(reads()).toBe(2);
    await app.refreshQuietly();
    expect(reads()).toBe(2);
    vi.advanceTimersByTime(1500);
    await app.refreshQuietly();
    expect(reads()).toBe(3);
  });
});

describe('picks', () => {
  it('reloads the picks from the back end when a pick fails', async () => {
    const { api } = backend({
      ...library([1, 2]),
      pick_photo: () => Promise.reject(new Error('database is locked')),
      pick_ids: () => [2],
    });
    const app = new AppModel(api);
    await app.togglePick(1);
    expect([...app.picks]).toEqual([2]);
  });

  it('shift-click picks the range and sends only the new ids in one pick_many', async () => {
    const ids = Array.from({ length: 1200 }, (_, i) => 5000 - i);
    const { api, calls } = backend({ ...library(ids), pick_ids: () => [ids[3]], pick_many: () => null });
    const app = new AppModel(api);
    await app.reloadView();
    await app.loadPicks();
    app.setSelected(0);
    await app.clickCell(1199, { shift: true, toggle: false }, undefined);
    const many = calls.filter(([n]) => n === 'pick_many');
    expect(many).toHaveLength(1);
    expect((many[0][1].ids as number[]).length).toBe(1199);
    expect(calls.filter(([n, a]) => n === 'list_photos' && a.limit !== 1).map(([, a]) => [a.offset, a.limit])).toEqual([
      [0, 500],
      [500, 500],
      [1000, 200],
    ]);
    expect(app.picks.size).toBe(1200);
  });

  it('ctrl-click on a cell whose row has not arrived yet picks that photo', async () => {
    const { api, calls } = backend({ ...library([7, 8, 9]), pick_photo: () => null });
    const app = new AppModel(api);
    await app.reloadView();
    await app.clickCell(1, { shift: false, toggle: true }, undefined);
    expect(calls.find(([n]) => n === 'pick_photo')?.[1]).toEqual({ id: 8, picked: true });
    expect([...app.picks]).toEqual([8]);
  });

  it('shift-click with nothing selected picks only the clicked item', async () => {
    const { api, calls } = backend({ ...library([7, 8, 9]), pick_many: () => null });
    const app = new AppModel(api);
    await app.reloadView();
    await app.clickCell(2, { shift: true, toggle: false }, undefined);
    expect(calls.find(([n]) => n === 'pick_many')?.[1]).toEqual({ ids: [9] });
  });

  it('hiding takes only the hidden photos off Picked, keeping a pick made meanwhile', async () => {
    const hidden = deferred<number>();
    // The back end's picks as read before the last pick arrived.
    const { api, calls } = backend({
      ...library([1, 2, 3]), pick_ids: () => [2], hide_photos: () => hidden.promise, pick_photo: () => null, hidden_count: () => 1,
    });
    const app = new AppModel(api);
    app.picks = new Set([1, 2]);
    const hiding = app.setHidden([1], true);
    await app.togglePick(3);
    hidden.resolve(1);
    await hiding;
    expect([...app.picks].sort()).toEqual([2, 3]);
    expect(calls.some(([n]) => n === 'pick_ids')).toBe(false);
  });

  it('shows only the picks under the picked filter and follows every pick change', async () => {
    const { api, calls } = backend({ ...library([1, 2]), set_user_tag_filter: () => null, pick_photo: () => null });
    const app = new AppModel(api);
    await app.setPickedFilter(true);
    await settle();
    expect(calls.find(([n]) => n === 'set_user_tag_filter')?.[1]).toEqual({ filter: 'picked' });
    expect(app.shown?.search).toBe(true);
    const reloads = () => calls.filter(([n]) => n === 'max_photo_id').length;
    const before = reloads();
    await app.togglePick(2);
    await settle();
    expect(reloads()).toBe(before + 1);
    await app.setPickedFilter(false);
    await settle();
    expect(app.shown?.search).toBe(false);
  });
});

describe('folder info', () => {
  it('a load asked for while one runs follows it, so the newer counts are shown', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    let running = 0;
    let most = 0;
    const { api } = backend({
      list_folder_info: async () => {
        running++;
        most = Math.max(most, running);
        const v = await answers[n++].promise;
        running--;
        return v;
      },
      folder_states: () => [],
    });
    const app = new AppModel(api);
    const first = app.loadFolderInfo();
    await settle();
    void app.loadFolderInfo();
    void app.loadFolderInfo();
    answers[0].resolve([{ id: 1, path: '/p', count: 0, feeds_master: false }]);
    await settle();
    answers[1].resolve([{ id: 1, path: '/p', count: 2, feeds_master: false }]);
    await first;
    expect(n).toBe(2);
    expect(most).toBe(1);
    expect(app.folderInfo[0].count).toBe(2);
  });
});
