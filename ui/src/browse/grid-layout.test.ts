import { describe, expect, it } from 'vitest';
import {
  buildLayout,
  columnsFor,
  drawnRows,
  itemSpan,
  pagesFor,
  revealTop,
  rowOfIndex,
  scrollTopForGroup,
} from './grid-layout';

const groups = [
  { day: '2024-05-03', count: 7, first_index: 0 },
  { day: '2024-05-01', count: 2, first_index: 7 },
  { day: null, count: 4, first_index: 9 },
];

describe('columns', () => {
  it.each([
    [0, 1],
    [100, 1],
    [179, 1],
    [366, 2],
    [551, 2],
    [552, 3],
    [1000, 5],
  ])('width %d gives %d', (w, c) => {
    expect(columnsFor(w)).toBe(c);
  });
});

describe('row model', () => {
  it('gives no rows and no height for an empty view', () => {
    expect(buildLayout([], 4, true)).toEqual({ columns: 4, rows: [], groupTops: [], height: 0 });
    expect(buildLayout([], 4, false).height).toBe(0);
  });

  it('puts a heading before each group when grouped', () => {
    const l = buildLayout(groups, 3, true);
    expect(l.rows.map((r) => [r.kind, r.group, r.top, r.first, r.count])).toEqual([
      ['heading', 0, 0, 0, 0],
      ['cells', 0, 40, 0, 3],
      ['cells', 0, 226, 3, 3],
      ['cells', 0, 412, 6, 1],
      ['heading', 1, 598, 7, 0],
      ['cells', 1, 638, 7, 2],
      ['heading', 2, 824, 9, 0],
      ['cells', 2, 864, 9, 3],
      ['cells', 2, 1050, 12, 1],
    ]);
    expect(l.groupTops).toEqual([0, 598, 824]);
    expect(l.height).toBe(1236);
  });

  it('lays the items out from index 0 when ungrouped', () => {
    const l = buildLayout(groups, 3, false);
    expect(l.rows.map((r) => [r.group, r.top, r.first, r.count])).toEqual([
      [0, 0, 0, 3],
      [0, 186, 3, 3],
      [0, 372, 6, 3],
      [2, 558, 9, 3],
      [2, 744, 12, 1],
    ]);
    // A day scrolls to the row holding its first item.
    expect(l.groupTops).toEqual([0, 372, 558]);
    expect(scrollTopForGroup(l, 1)).toBe(372);
    expect(scrollTopForGroup(l, 9)).toBe(l.height);
  });
});

describe('drawing the visible part', () => {
  const big = buildLayout([{ day: null, count: 100_000, first_index: 0 }], 5, false);

  it('draws a few rows however large the view is', () => {
    const [a, b] = drawnRows(big, 186 * 5000 + 50, 800);
    expect(b - a).toBeLessThan(12);
    expect(big.rows[a].first).toBe((5000 - 2) * 5);
    const span = itemSpan(big, a, b)!;
    expect(pagesFor(span[0], span[1])).toEqual([124, 125]);
  });

  it('clips at both ends', () => {
    expect(drawnRows(big, 0, 400)).toEqual([0, 5]);
    const n = big.rows.length;
    expect(drawnRows(big, big.height - 400, 400)[1]).toBe(n);
    expect(drawnRows(buildLayout([], 3, true), 0, 400)).toEqual([0, 0]);
  });

  it('skips headings when working out the items to load', () => {
    const l = buildLayout(groups, 3, true);
    expect(itemSpan(l, 0, 1)).toBeNull();
    expect(itemSpan(l, 3, 6)).toEqual([6, 9]);
  });

  it.each([
    [0, 1, [0]],
    [5, 5, []],
    [0, 200, [0]],
    [199, 201, [0, 1]],
    [350, 650, [1, 2, 3]],
  ])('items %d..%d need pages %j', (a, b, pages) => {
    expect(pagesFor(a, b)).toEqual(pages);
  });
});

describe('finding and revealing an item', () => {
  const l = buildLayout(groups, 3, true);
  it.each([
    [0, 40],
    [5, 226],
    [6, 412],
    [7, 638],
    [12, 1050],
  ])('item %d is in the row at %d', (i, top) => {
    expect(rowOfIndex(l, i)?.top).toBe(top);
  });

  it('is null past the end', () => {
    expect(rowOfIndex(l, 13)).toBeNull();
  });

  it('centres a row that is not fully visible, clamped to the content', () => {
    expect(revealTop(l, 0, 0, 400)).toBeNull();
    expect(revealTop(l, 9, 0, 400)).toBe(864 + 93 - 200);
    expect(revealTop(l, 12, 0, 400)).toBe(1236 - 400);
    expect(revealTop(l, 0, 600, 400)).toBe(0);
  });
});
