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

  it('asks a failed page again on the next draw, and a moment later while it stays drawn', async () => {
    const l = deferredLoader();
    let redraws = 0;
    const g = new GridPages(l.load, () => redraws++, 40, 5);
    g.ensure(0, 10);
    g.ensure(0, 10);
    l.calls[0].reject(new Error('busy'));
    await new Promise((r) => setTimeout(r, 20));
    // Still drawn: the grid is told to draw again, which asks for it.
    expect(redraws).toBe(1);
    g.ensure(0, 10);
    expect(l.calls).toHaveLength(2);
    // Failed once scrolled away: asked for only when drawn again.
    g.ensure(1000, 1010);
    l.calls[1].reject(new Error('busy'));
    await new Promise((r) => setTimeout(r, 20));
    expect(redraws).toBe(1);
    g.ensure(0, 10);
    expect(l.calls).toHaveLength(4);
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

  it('keeps at most its limit of pages, the drawn ones and then the most recently drawn', async () => {
    const l = deferredLoader();
    const g = new GridPages(l.load, () => {}, 3);
    let answered = 0;
    const draw = async (n: number) => {
      g.ensure(n * 200, n * 200 + 10);
      for (const c of l.calls.slice(answered)) c.resolve(page(c.offset, 200));
      answered = l.calls.length;
      await flush();
    };
    for (const p of [0, 1, 2, 0, 3]) await draw(p);
    // Page 1 was drawn longest ago: it went, and page 0, drawn again since, stayed.
    expect(g.pages).toBe(3);
    expect(g.items.has(200)).toBe(false);
    expect([0, 400, 600].map((i) => g.items.get(i)?.id)).toEqual([1, 401, 601]);
    expect(g.items.size).toBe(600);
    const asked = l.calls.length;
    await draw(0);
    expect(l.calls.length).toBe(asked);
    await draw(1);
    expect(l.calls.length).toBe(asked + 1);
    expect(g.items.get(200)?.id).toBe(201);
  });

  it('never lets go of the pages drawn now, however small its limit', async () => {
    const l = deferredLoader();
    const g = new GridPages(l.load, () => {}, 1);
    g.ensure(150, 450);
    l.calls.forEach((c) => c.resolve(page(c.offset, 200)));
    await flush();
    expect(g.pages).toBe(3);
    expect([0, 200, 449].map((i) => g.items.has(i))).toEqual([true, true, true]);
  });
});
