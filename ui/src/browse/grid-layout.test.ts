import { describe, expect, it } from 'vitest';
import {
  buildLayout,
  columnsFor,
  drawnRows,
  itemSpan,
  keepInView,
  pagesFor,
  revealTop,
  rowAt,
  rowOfIndex,
  rowsBetween,
  scrollTopForGroup,
  stepIndex,
  widthForColumns,
  type GridStep,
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

  it.each([1, 3, 5])('the least width for %d columns holds them beside a scroll bar', (c) => {
    expect(columnsFor(widthForColumns(c) - 16)).toBe(c);
    expect(columnsFor(widthForColumns(c) - 17)).toBe(c - 1 || 1);
  });
});

describe('row model', () => {
  it('gives no rows and no height for an empty view', () => {
    for (const grouped of [true, false]) {
      const l = buildLayout([], 4, grouped);
      expect([l.rowCount, l.height, l.groupTops]).toEqual([0, 0, []]);
    }
  });

  it('puts a heading before each group when grouped', () => {
    const l = buildLayout(groups, 3, true);
    expect(rowsBetween(l, 0, l.rowCount).map((r) => [r.kind, r.group, r.top, r.first, r.count])).toEqual([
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
    expect(rowsBetween(l, 0, l.rowCount).map((r) => [r.group, r.top, r.first, r.count])).toEqual([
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
    expect(rowAt(big, a).first).toBe((5000 - 2) * 5);
    const span = itemSpan(big, a, b)!;
    expect(pagesFor(span[0], span[1])).toEqual([124, 125]);
  });

  it('clips at both ends', () => {
    expect(drawnRows(big, 0, 400)).toEqual([0, 5]);
    expect(drawnRows(big, big.height - 400, 400)[1]).toBe(big.rowCount);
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

describe('a lifetime of photos', () => {
  // Ten million items over thirty years of days, grouped, in three columns.
  const days = Array.from({ length: 10_950 }, (_, i) => 1 + ((i * 7919) % 1825));
  const scale = 10_000_000 / days.reduce((a, b) => a + b, 0);
  const counts = days.map((d) => Math.max(1, Math.round(d * scale)));
  counts[counts.length - 1] += 10_000_000 - counts.reduce((a, b) => a + b, 0);
  let first = 0;
  const many = counts.map((count, i) => {
    const g = { day: `d${i}`, count, first_index: first };
    first += count;
    return g;
  });
  const l = buildLayout(many, 3, true);

  it('ends with the last item in the last row, drawn at the bottom of the view', () => {
    const last = rowAt(l, l.rowCount - 1);
    expect(last.first + last.count).toBe(10_000_000);
    expect(last.top + last.height).toBe(l.height);
    const [a, b] = drawnRows(l, l.height - 800, 800);
    expect(b).toBe(l.rowCount);
    expect(itemSpan(l, a, b)![1]).toBe(10_000_000);
  });

  it.each([0, 1, 4_999_999, 5_000_000, 9_999_999])('finds item %d where the rows drawn at its row show it', (index) => {
    const r = rowOfIndex(l, index)!;
    expect(index).toBeGreaterThanOrEqual(r.first);
    expect(index).toBeLessThan(r.first + r.count);
    const span = itemSpan(l, ...drawnRows(l, r.top, 800))!;
    expect(index).toBeGreaterThanOrEqual(span[0]);
    expect(index).toBeLessThan(span[1]);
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

describe('arrow keys', () => {
  // Grouped, 3 columns: [0 1 2] [3 4 5] [6] | [7 8] | [9 10 11] [12]
  const grouped = buildLayout(groups, 3, true);
  const flat = buildLayout(groups, 3, false);
  it.each<[string, typeof grouped, number, GridStep, number | null]>([
    ['right crosses into the next day', grouped, 6, 'right', 7],
    ['left crosses back', grouped, 7, 'left', 6],
    ['left stops at the first', grouped, 0, 'left', null],
    ['right stops at the last', grouped, 12, 'right', null],
    ['down keeps the column', grouped, 2, 'down', 5],
    ['down into a shorter row takes its last cell', grouped, 5, 'down', 6],
    ['down passes a day heading', grouped, 6, 'down', 7],
    ['up passes a day heading', grouped, 8, 'up', 6],
    ['down from a short row keeps its column', grouped, 8, 'down', 10],
    ['up stops at the top row', grouped, 1, 'up', null],
    ['down stops at the bottom row', grouped, 12, 'down', null],
    ['ungrouped rows run on across days', flat, 7, 'down', 10],
    ['ungrouped last row is shorter', flat, 10, 'down', 12],
    ['ungrouped up from the last row', flat, 12, 'up', 9],
  ])('%s', (_, layout, from, step, to) => {
    expect(stepIndex(layout, from, step)).toBe(to);
  });

  it('answers nothing for an index outside the view', () => {
    expect(stepIndex(grouped, 13, 'left')).toBeNull();
    expect(stepIndex(buildLayout([], 3, true), 0, 'right')).toBeNull();
  });

  it('scrolls as little as shows the row, with its heading when it opens a day', () => {
    // Tops: heading 0, [0-2] 40, [3-5] 226, [6] 412, heading 598, [7 8] 638.
    expect(keepInView(grouped, 0, 0, 400)).toBeNull();
    expect(keepInView(grouped, 4, 100, 400)).toBeNull();
    expect(keepInView(grouped, 3, 0, 400)).toBe(226 + 186 - 400);
    expect(keepInView(grouped, 0, 100, 400)).toBe(0);
    expect(keepInView(grouped, 7, 700, 400)).toBe(598);
    expect(keepInView(grouped, 99, 0, 400)).toBeNull();
  });
});
