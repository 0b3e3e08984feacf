// Which cells of the photo grid are drawn: the rows in sight plus two.

export const STRIP_CELL = 180;
export const STRIP_GAP = 6;
export const STRIP_SIDE = 14;
export const STRIP_TOP = 12;
const EXTRA_ROWS = 2;

export interface GridWindow {
  columns: number;
  /** Index of the first drawn cell, and one past the last. */
  first: number;
  last: number;
  /** The height of the whole grid. */
  height: number;
}

export function gridWindow(count: number, width: number, height: number, scrollTop: number): GridWindow {
  const pitch = STRIP_CELL + STRIP_GAP;
  const columns = Math.max(1, Math.floor((width - 2 * STRIP_SIDE + STRIP_GAP) / pitch));
  const rows = Math.ceil(count / columns);
  const firstRow = Math.max(0, Math.floor((scrollTop - STRIP_TOP) / pitch) - EXTRA_ROWS);
  const lastRow = Math.min(rows, Math.ceil((scrollTop + Math.max(height, pitch) - STRIP_TOP) / pitch) + EXTRA_ROWS);
  return {
    columns,
    first: Math.min(count, firstRow * columns),
    last: Math.min(count, lastRow * columns),
    height: rows === 0 ? 0 : STRIP_TOP + rows * pitch - STRIP_GAP + STRIP_TOP,
  };
}
