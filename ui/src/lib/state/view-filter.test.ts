import { describe, expect, it } from 'vitest';
import { defaultView, readPosition, sameView, sameViewPinned } from './view-filter';

const base = defaultView();
const box = { south: 1, west: 2, north: 3, east: 4 };

describe('view comparison', () => {
  it.each([
    [{}, true, true],
    [{ maxId: 10 }, true, false],
    [{ order: 'oldest' }, false, false],
    [{ folderId: 3 }, false, false],
    [{ kind: 'video' }, false, false],
    [{ since: 5 }, false, false],
    [{ until: 5 }, false, false],
    [{ search: true }, false, false],
    [{ bounds: box }, false, false],
  ])('changing %j: same view %s, same pinned %s', (change, same, pinned) => {
    const other = { ...base, ...change } as typeof base;
    expect(sameView(base, other)).toBe(same);
    expect(sameViewPinned(base, other)).toBe(pinned);
  });

  it('compares bounds field by field', () => {
    expect(sameView({ ...base, bounds: box }, { ...base, bounds: { ...box } })).toBe(true);
    expect(sameView({ ...base, bounds: box }, { ...base, bounds: { ...box, east: 5 } })).toBe(false);
  });
});

describe('viewer positions', () => {
  const view = { order: 'newest', folderId: 2, kind: 'photo', bounds: null, maxId: 9, since: null, until: null, search: true };
  it.each([
    [{ index: 0, total: 1, view }, true],
    [{ index: 4, total: 5, view }, true],
    [{ index: 5, total: 5, view }, false],
    [{ index: -1, total: 5, view }, false],
    [{ index: 0, total: 0, view }, false],
    [{ index: 1.5, total: 5, view }, false],
    [{ index: 0, total: 5, view: { ...view, order: 'random' } }, false],
    [{ index: 0, total: 5 }, false],
    [null, false],
  ])('%j valid: %s', (payload, valid) => {
    expect(readPosition(payload) !== null).toBe(valid);
  });

  it('cleans the view fields', () => {
    const p = readPosition({
      index: 0,
      total: 2,
      view: { order: 'oldest', folderId: '3', kind: 'all', maxId: 7, search: 'yes' },
    });
    expect(p?.view).toEqual({ order: 'oldest', folderId: null, kind: null, bounds: null, maxId: 7, since: null, until: null, search: false });
  });
});
