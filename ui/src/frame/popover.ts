// Where a drop-down opens beside its anchor: below it with a 4-pixel gap,
// or above when there is little room below and more above; kept 8 pixels
// inside the window.

export interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface PopoverPlace {
  left: number;
  /** From the window's top, when it opens below; else null. */
  top: number | null;
  /** From the window's bottom, when it opens above; else null. */
  bottom: number | null;
  maxHeight: number;
}

const GAP = 4;
const MARGIN = 8;
const ROOM_BELOW = 300;

export function placePopover(anchor: Rect, win: { width: number; height: number }, opts: { width?: number; alignRight?: boolean } = {}): PopoverPlace {
  const below = win.height - anchor.bottom - GAP - MARGIN;
  const above = anchor.top - GAP - MARGIN;
  let left = opts.alignRight && opts.width !== undefined ? anchor.right - opts.width : anchor.left;
  if (opts.width !== undefined) left = Math.max(MARGIN, Math.min(left, win.width - opts.width - MARGIN));
  if (below < ROOM_BELOW && above > below) return { left, top: null, bottom: win.height - anchor.top + GAP, maxHeight: above };
  return { left, top: anchor.bottom + GAP, bottom: null, maxHeight: below };
}
