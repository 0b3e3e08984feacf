import { describe, expect, it } from 'vitest';
import type { Photo } from '../lib/api/types';
import { GridPages } from './grid-pages';

function photo(id: number): Photo {
  return { id, folder_id: 1, path: `/p/${id}.jpg`, size: 1, mtime: 1, width: null, height: null, taken_at: null, camera: null, gps_lat: null, gps_lon: null, kind: 'photo', duration_ms: null, missing: false };
}

function deferredLoader() {
  const calls: Array<{ offset: number; limit: number; resolve: (p: Photo[]) => void; reject: (e: Error) => void }> = [];
  const load = (offset: number, limit: number) =>
    new Promise<Photo[]>((resolve, reject) => calls.push({ offset, limit, resolve, reject }));
  return { calls, load };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const page = (offset: number, n = 3) => Array.from({ length: n }, (_, i) => photo(offset + i + 1));

describe('grid page cache', () => {
  it('asks each page once and stores items by index', async () => {
    const l = deferredLoader();
    let redraws = 0;
    const g = new GridPages(l.load, () => redraws++);
    g.ensure(150, 450);
    g.ensure(0, 10);
    expect(l.calls.map((c) => [c.offset, c.limit])).toEqual([
      [0, 200],
      [200, 200],
      [400, 200],
    ]);
    l.calls[1].resolve(page(200));
    await flush();
    expect(g.items.get(201)?.id).toBe(202);
    expect(redraws).toBe(1);
  });

  it('asks a failed page again on the next draw', async () => {
    const l = deferredLoader();
    const g = new GridPages(l.load, () => {});
    g.ensure(0, 10);
    l.calls[0].reject(new Error('busy'));
    await flush();
    g.ensure(0, 10);
    expect(l.calls).toHaveLength(2);
  });

  it('drops replies of an older view after a reset', async () => {
    const l = deferredLoader();
    const g = new GridPages(l.load, () => {});
    g.ensure(0, 10);
    g.reset();
    l.calls[0].resolve(page(0));
    await flush();
    expect(g.items.size).toBe(0);
    g.ensure(0, 10);
    expect(l.calls).toHaveLength(2);
  });

  it('keeps the shown items through a refresh until their page comes again', async () => {
    const l = deferredLoader();
    const g = new GridPages(l.load, () => {});
    g.ensure(0, 10);
    l.calls[0].resolve(page(0));
    await flush();
    g.refresh();
    expect(g.items.get(0)?.id).toBe(1);
    g.ensure(0, 10);
    l.calls[1].resolve(page(100));
    await flush();
    expect(g.items.get(0)?.id).toBe(101);
  });
});
