// The row model of the browse grid: where every day heading and row of cells
// sits, so that only the rows near the visible part need to be in the page.
// Rows are numbered but not stored: a block per day group (one block for the
// whole view when ungrouped) gives any row's place by arithmetic, so a view
// of ten million items costs as much as its day groups.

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

/** A run of rows laid out alike: a day group with its heading, or the whole ungrouped view. */
interface Block {
  group: number;
  top: number;
  /** Top of the block's first cells row. */
  cellsTop: number;
  /** Number of the block's first row. */
  firstRow: number;
  /** Rows of the block, its heading included. */
  rows: number;
  first: number;
  count: number;
}

export interface Layout {
  columns: number;
  grouped: boolean;
  blocks: Block[];
  /** Each group's first item, for the group of an ungrouped row. */
  groupFirsts: number[];
  groupTops: number[];
  rowCount: number;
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
  const blocks: Block[] = [];
  const groupTops: number[] = [];
  const groupFirsts = groups.map((g) => g.first_index);
  let y = 0;
  let rowCount = 0;
  if (grouped) {
    groups.forEach((g, gi) => {
      const rows = 1 + Math.ceil(g.count / columns);
      groupTops.push(y);
      blocks.push({ group: gi, top: y, cellsTop: y + HEADING, firstRow: rowCount, rows, first: g.first_index, count: g.count });
      y += HEADING + (rows - 1) * ROW_STEP;
      rowCount += rows;
    });
  } else {
    const total = groups.reduce((n, g) => n + g.count, 0);
    rowCount = Math.ceil(total / columns);
    if (rowCount > 0) blocks.push({ group: 0, top: 0, cellsTop: 0, firstRow: 0, rows: rowCount, first: 0, count: total });
    y = rowCount * ROW_STEP;
    for (const g of groups) groupTops.push(Math.floor(g.first_index / columns) * ROW_STEP);
  }
  return { columns, grouped, blocks, groupFirsts, groupTops, rowCount, height: y };
}

/** Index of the last element for which `pred` holds, given that it holds for a prefix; -1 when none. */
function lastWhere<T>(items: readonly T[], pred: (item: T) => boolean): number {
  let lo = 0;
  let hi = items.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (pred(items[mid])) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

const headed = (layout: Layout) => (layout.grouped ? 1 : 0);

/** Row number `n` (0 ≤ n < rowCount). */
export function rowAt(layout: Layout, n: number): Row {
  const b = layout.blocks[Math.max(0, lastWhere(layout.blocks, (x) => x.firstRow <= n))];
  const k = n - b.firstRow;
  if (layout.grouped && k === 0) return { kind: 'heading', group: b.group, top: b.top, height: HEADING, first: b.first, count: 0 };
  const j = k - headed(layout);
  const first = b.first + j * layout.columns;
  const group = layout.grouped ? b.group : Math.max(0, lastWhere(layout.groupFirsts, (f) => f <= first));
  return { kind: 'cells', group, top: b.cellsTop + j * ROW_STEP, height: ROW_STEP, first, count: Math.min(layout.columns, b.first + b.count - first) };
}

/** Rows start..end-1. */
export function rowsBetween(layout: Layout, start: number, end: number): Row[] {
  const rows: Row[] = [];
  for (let n = start; n < end; n++) rows.push(rowAt(layout, n));
  return rows;
}

/** The number of the last row whose top is at or above `y`; 0 above the first. */
function rowNumberAt(layout: Layout, y: number): number {
  const bi = lastWhere(layout.blocks, (b) => b.top <= y);
  if (bi < 0) return 0;
  const b = layout.blocks[bi];
  const cellRows = b.rows - headed(layout);
  if (cellRows === 0 || y < b.cellsTop) return b.firstRow;
  return b.firstRow + headed(layout) + Math.min(cellRows - 1, Math.floor((y - b.cellsTop) / ROW_STEP));
}

/** The rows to draw, as [start, end) row numbers: the visible ones and two more each way. */
export function drawnRows(layout: Layout, scrollTop: number, viewHeight: number): [number, number] {
  const n = layout.rowCount;
  if (n === 0) return [0, 0];
  const a = rowNumberAt(layout, scrollTop);
  const b = rowNumberAt(layout, scrollTop + viewHeight);
  return [Math.max(0, a - EXTRA_ROWS), Math.min(n, b + EXTRA_ROWS + 1)];
}

/** First and end (exclusive) item index of the cell rows in [start, end). */
export function itemSpan(layout: Layout, start: number, end: number): [number, number] | null {
  let first = -1;
  let last = -1;
  for (const r of rowsBetween(layout, start, end)) {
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
  const bi = lastWhere(layout.blocks, (b) => b.first <= index);
  const b = bi >= 0 ? layout.blocks[bi] : null;
  if (!b || index >= b.first + b.count) return -1;
  return b.firstRow + headed(layout) + Math.floor((index - b.first) / layout.columns);
}

export function rowOfIndex(layout: Layout, index: number): Row | null {
  const n = rowNumberOf(layout, index);
  return n >= 0 ? rowAt(layout, n) : null;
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
  const last = rowAt(layout, layout.rowCount - 1);
  if (step === 'left') return index > 0 ? index - 1 : null;
  if (step === 'right') return index < last.first + last.count - 1 ? index + 1 : null;
  const column = index - rowAt(layout, at).first;
  const dir = step === 'up' ? -1 : 1;
  for (let i = at + dir; i >= 0 && i < layout.rowCount; i += dir) {
    const r = rowAt(layout, i);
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
  const r = rowAt(layout, at);
  const before = at > 0 ? rowAt(layout, at - 1) : null;
  const above = before?.kind === 'heading' ? before.top : r.top;
  if (above < scrollTop) return above;
  if (r.top + r.height > scrollTop + viewHeight) return Math.max(0, r.top + r.height - viewHeight);
  return null;
}
