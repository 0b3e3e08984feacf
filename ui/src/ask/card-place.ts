// Where the assistant card sits: under the "?" button unless the user moved it.

export interface CardBox {
  w: number;
  h: number;
  left?: number;
  top?: number;
}

export interface Placed {
  left: number;
  top: number;
  w: number;
  h: number;
  /** The arrow's left inside the card, or null when the card was moved. */
  arrow: number | null;
}

export const CARD_DEFAULT = { w: 380, h: 540 };
const MIN_W = 300;
const MIN_H = 280;
const MARGIN = 8;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

export function readCardBox(v: unknown): CardBox {
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : undefined);
  const box: CardBox = { w: num(o.w) ?? CARD_DEFAULT.w, h: num(o.h) ?? CARD_DEFAULT.h };
  const left = num(o.left);
  const top = num(o.top);
  if (left !== undefined && top !== undefined) Object.assign(box, { left, top });
  return box;
}

export function placeCard(box: CardBox, anchor: { left: number; right: number; bottom: number }, win: { w: number; h: number }): Placed {
  const w = clamp(box.w, MIN_W, Math.max(MIN_W, win.w - 2 * MARGIN));
  let h = clamp(box.h, MIN_H, Math.max(MIN_H, win.h - 2 * MARGIN));
  if (box.left !== undefined && box.top !== undefined) {
    return { w, h, left: clamp(box.left, MARGIN, win.w - w - MARGIN), top: clamp(box.top, MARGIN, win.h - 48), arrow: null };
  }
  const top = anchor.bottom + 12;
  h = clamp(h, MIN_H, win.h - top - MARGIN);
  const left = clamp(anchor.right + 6 - w, MARGIN, win.w - w - MARGIN);
  const centre = (anchor.left + anchor.right) / 2 - left;
  return { w, h, left, top, arrow: clamp(centre, 16, w - 16) };
}
