// The geometry of the page's pointer gestures that does not depend on the
// pointer itself: a frame's boxes in pixels, a resize by a handle and a move
// of several frames together. Fractions of the page unless said otherwise.

import { clamp, MIN_SIDE } from './doc';
import type { Rect } from './layout';
import type { Edges } from './snap';

/** A frame's border band and the picture's box inside it, in px. */
export interface FrameBox {
  w: number;
  h: number;
  border: number;
  radius: number;
  iw: number;
  ih: number;
}

/** The page as shown: its size in px and how many px make a millimetre. */
export interface ShownPage {
  w: number;
  h: number;
  pxPerMm: number;
}

export function frameBox(f: Rect, page: ShownPage, borderMm: number, cornerMm: number): FrameBox {
  const w = f.w * page.w;
  const h = f.h * page.h;
  const shorter = Math.min(w, h);
  const border = Math.max(0, Math.min(borderMm * page.pxPerMm, (shorter - 1) / 2));
  const radius = Math.min(cornerMm * page.pxPerMm, shorter / 2);
  return { w, h, border, radius, iw: w - 2 * border, ih: h - 2 * border };
}

/**
 * The picture covering the inner box at its zoom, placed by its focus; ox and
 * oy are how far it overhangs the box (what panning can move).
 */
export function pictureBox(b: FrameBox, picture: { w: number; h: number } | null, focus: { fx: number; fy: number; zoom: number }) {
  const pic = picture ?? { w: b.iw, h: b.ih };
  const s = Math.max(b.iw / pic.w, b.ih / pic.h) * focus.zoom;
  const w = pic.w * s;
  const h = pic.h * s;
  return { w, h, left: -(w - b.iw) * focus.fx, top: -(h - b.ih) * focus.fy, ox: w - b.iw, oy: h - b.ih };
}

/**
 * The frame `start` with the handle's edges moved by (dx, dy), kept on the page
 * and no smaller than MIN_SIDE; a corner handle with keepShape keeps the
 * frame's shape, its opposite corner fixed.
 */
export function resized(start: Rect, edges: Edges, corner: boolean, dx: number, dy: number, keepShape: boolean): Rect {
  const s = start;
  let left = s.x;
  let right = s.x + s.w;
  let top = s.y;
  let bottom = s.y + s.h;
  if (edges.left) left = clamp(s.x + dx, 0, right - MIN_SIDE);
  if (edges.right) right = clamp(s.x + s.w + dx, left + MIN_SIDE, 1);
  if (edges.top) top = clamp(s.y + dy, 0, bottom - MIN_SIDE);
  if (edges.bottom) bottom = clamp(s.y + s.h + dy, top + MIN_SIDE, 1);
  const r: Rect = { x: left, y: top, w: right - left, h: bottom - top };
  if (!corner || !keepShape) return r;
  // The room to the page's edges limits the growth.
  const roomX = edges.left ? s.x + s.w : 1 - s.x;
  const roomY = edges.top ? s.y + s.h : 1 - s.y;
  const k = clamp(Math.max(r.w / s.w, r.h / s.h), MIN_SIDE / Math.min(s.w, s.h), Math.min(roomX / s.w, roomY / s.h));
  const w = s.w * k;
  const h = s.h * k;
  return { x: edges.left ? s.x + s.w - w : s.x, y: edges.top ? s.y + s.h - h : s.y, w, h };
}

/** Frames moved together by (dx, dy), as far as keeps every one of them on the page. */
export function movedTogether(starts: ReadonlyMap<string, Rect>, dx: number, dy: number): Map<string, Rect> {
  const rs = [...starts.values()];
  const mx = clamp(dx, Math.max(...rs.map((r) => -r.x)), Math.min(...rs.map((r) => 1 - r.x - r.w)));
  const my = clamp(dy, Math.max(...rs.map((r) => -r.y)), Math.min(...rs.map((r) => 1 - r.y - r.h)));
  return new Map([...starts].map(([id, r]) => [id, { ...r, x: r.x + mx, y: r.y + my }]));
}
