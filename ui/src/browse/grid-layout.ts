// The row model of the browse grid: where every day heading and row of cells
// sits, so that only the rows near the visible part need to be in the page.

import type { DayGroup } from '../lib/api/types';

export const CELL = 180;
export const GAP = 6;
export const ROW_STEP = CELL + GAP;
export const HEADING = 40;
export const PAGE_SIZE = 200;
export const EXTRA_ROWS = 2;

export interface Row {
  kind: 'heading' | 'cells';
  group: number;
  top: number;
  height: number;
  /** Index of the row's first item (the group's first item for a heading). */
  first: number;
  /** Items in the row; 0 for a heading. */
  count: number;
}

export interface Layout {
  columns: number;
  rows: Row[];
  groupTops: number[];
  height: number;
}

export function columnsFor(width: number): number {
  return Math.max(1, Math.floor((width + GAP) / ROW_STEP));
}

const SCROLL_BAR = 16;

/** The least width of a grid of `columns` columns, with room for its scroll bar. */
export function widthForColumns(columns: number): number {
  return columns * ROW_STEP - GAP + SCROLL_BAR;
}

export function buildLayout(groups: readonly DayGroup[], columns: number, grouped: boolean): Layout {
  const rows: Row[] = [];
  const groupTops: number[] = [];
  let y = 0;
  if (grouped) {
    groups.forEach((g, gi) => {
      groupTops.push(y);
      rows.push({ kind: 'heading', group: gi, top: y, height: HEADING, first: g.first_index, count: 0 });
      y += HEADING;
      for (let done = 0; done < g.count; done += columns) {
        rows.push({ kind: 'cells', group: gi, top: y, height: ROW_STEP, first: g.first_index + done, count: Math.min(columns, g.count - done) });
        y += ROW_STEP;
      }
    });
  } else {
    const total = groups.reduce((n, g) => n + g.count, 0);
    let gi = 0;
    for (let first = 0; first < total; first += columns) {
      while (gi + 1 < groups.length && groups[gi + 1].first_index <= first) gi++;
      rows.push({ kind: 'cells', group: gi, top: y, height: ROW_STEP, first, count: Math.min(columns, total - first) });
      y += ROW_STEP;
    }
    for (const g of groups) groupTops.push(Math.floor(g.first_index / columns) * ROW_STEP);
  }
  return { columns, rows, groupTops, height: y };
}

/** Index of the last row for which `pred` holds, given that it holds for a prefix; -1 when none. */
function lastWhere(rows: readonly Row[], pred: (r: Row) => boolean): number {
  let lo = 0;
  let hi = rows.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (pred(rows[mid])) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

/** The rows to draw, as [start, end) row numbers: the visible ones and two more each way. */
export function drawnRows(layout: Layout, scrollTop: number, viewHeight: number): [number, number] {
  const n = layout.rows.length;
  if (n === 0) return [0, 0];
  const a = Math.max(0, lastWhere(layout.rows, (r) => r.top <= scrollTop));
  const b = Math.max(0, lastWhere(layout.rows, (r) => r.top <= scrollTop + viewHeight));
  return [Math.max(0, a - EXTRA_ROWS), Math.min(n, b + EXTRA_ROWS + 1)];
}

/** First and end (exclusive) item index of the cell rows in [start, end). */
export function itemSpan(layout: Layout, start: number, end: number): [number, number] | null {
  let first = -1;
  let last = -1;
  for (let i = start; i < end; i++) {
    const r = layout.rows[i];
    if (r.kind !== 'cells') continue;
    if (first < 0) first = r.first;
    last = r.first + r.count;
  }
  return first < 0 ? null : [first, last];
}

/** The page numbers holding items first..end-1. */
export function pagesFor(first: number, end: number): number[] {
  if (end <= first) return [];
  const pages: number[] = [];
  for (let p = Math.floor(first / PAGE_SIZE); p <= Math.floor((end - 1) / PAGE_SIZE); p++) pages.push(p);
  return pages;
}

/** The cells row number holding `index`, or -1. */
function rowNumberOf(layout: Layout, index: number): number {
  const i = lastWhere(layout.rows, (r) => r.first <= index);
  const r = i >= 0 ? layout.rows[i] : null;
  return r && r.kind === 'cells' && index < r.first + r.count ? i : -1;
}

export function rowOfIndex(layout: Layout, index: number): Row | null {
  const i = rowNumberOf(layout, index);
  return i >= 0 ? layout.rows[i] : null;
}

export function scrollTopForGroup(layout: Layout, group: number): number {
  return layout.groupTops[group] ?? layout.height;
}

/** Where to scroll so the row holding `index` is centred, or null when it is fully visible. */
export function revealTop(layout: Layout, index: number, scrollTop: number, viewHeight: number): number | null {
  const r = rowOfIndex(layout, index);
  if (!r) return null;
  if (r.top >= scrollTop && r.top + r.height <= scrollTop + viewHeight) return null;
  const want = r.top + r.height / 2 - viewHeight / 2;
  return Math.min(Math.max(0, want), Math.max(0, layout.height - viewHeight));
}

export type GridStep = 'left' | 'right' | 'up' | 'down';

/**
 * The cell an arrow key moves to from `index`: left and right go through the
 * whole view in order, up and down keep the column in the cells row above or
 * below (the last cell of a shorter row), past day headings. Null at an end.
 */
export function stepIndex(layout: Layout, index: number, step: GridStep): number | null {
  const at = rowNumberOf(layout, index);
  if (at < 0) return null;
  const last = layout.rows.at(-1)!;
  if (step === 'left') return index > 0 ? index - 1 : null;
  if (step === 'right') return index < last.first + last.count - 1 ? index + 1 : null;
  const column = index - layout.rows[at].first;
  const dir = step === 'up' ? -1 : 1;
  for (let i = at + dir; i >= 0 && i < layout.rows.length; i += dir) {
    const r = layout.rows[i];
    if (r.kind === 'cells') return r.first + Math.min(column, r.count - 1);
  }
  return null;
}

/**
 * The least scroll that shows the whole row holding `index` (its day heading
 * too when it is the group's first row); null when it is in view already.
 */
export function keepInView(layout: Layout, index: number, scrollTop: number, viewHeight: number): number | null {
  const at = rowNumberOf(layout, index);
  if (at < 0) return null;
  const r = layout.rows[at];
  const above = at > 0 && layout.rows[at - 1].kind === 'heading' ? layout.rows[at - 1].top : r.top;
  if (above < scrollTop) return above;
  if (r.top + r.height > scrollTop + viewHeight) return Math.max(0, r.top + r.height - viewHeight);
  return null;
}
