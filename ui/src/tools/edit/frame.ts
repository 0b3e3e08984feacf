// What the stage shows of a recipe's crop: a frame of some shape over the
// turned picture, the picture zoomed in it and moved by a focus. The crop
// and this view determine each other.

import type { Crop } from './recipe';

export interface View {
  /** Width / height of the frame. */
  ratio: number;
  fx: number;
  fy: number;
  zoom: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const INSET = 20;
export const MIN_FRAME = 40;
export const MAX_ZOOM = 8;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The view of a crop on a turned picture of aspect `aspect` (width / height). */
export function viewOfCrop(crop: Crop | null, aspect: number): View {
  if (!crop) return { ratio: aspect, fx: 0.5, fy: 0.5, zoom: 1 };
  const ratio = (crop.w * aspect) / crop.h;
  const a = aspect > ratio ? ratio / aspect : 1;
  return {
    ratio,
    zoom: clamp(a / crop.w, 1, MAX_ZOOM),
    fx: crop.w < 1 ? crop.x / (1 - crop.w) : 0.5,
    fy: crop.h < 1 ? crop.y / (1 - crop.h) : 0.5,
  };
}

/** The crop a view stands for (to be cleaned by the recipe). */
export function cropOfView(v: View, aspect: number): Crop {
  let [w, h] = aspect > v.ratio ? [v.ratio / aspect, 1] : [1, aspect / v.ratio];
  w /= v.zoom;
  h /= v.zoom;
  return { x: (1 - w) * v.fx, y: (1 - h) * v.fy, w, h };
}

/** The area a frame may take: the stage less the inset. */
export function bounds(stageW: number, stageH: number): Rect {
  return { x: INSET, y: INSET, w: Math.max(0, stageW - 2 * INSET), h: Math.max(0, stageH - 2 * INSET) };
}

/** The largest frame of that ratio, centred in the area. */
export function placeFrame(area: Rect, ratio: number): Rect {
  let w = area.w;
  let h = ratio > 0 ? w / ratio : area.h;
  if (h > area.h) {
    h = area.h;
    w = h * ratio;
  }
  return { x: area.x + (area.w - w) / 2, y: area.y + (area.h - h) / 2, w, h };
}

/** Where the preview sits inside the frame: it covers the frame times the zoom, shifted by the focus. */
export function picturePlace(frame: Rect, pw: number, ph: number, v: View): Rect {
  const scale = Math.max(frame.w / pw, frame.h / ph) * v.zoom;
  const w = pw * scale;
  const h = ph * scale;
  return { x: -(w - frame.w) * v.fx, y: -(h - frame.h) * v.fy, w, h };
}

/** The focus after dragging the picture by (dx, dy) from `start`. */
export function panned(start: View, frame: Rect, pw: number, ph: number, dx: number, dy: number): View {
  const p = picturePlace(frame, pw, ph, start);
  const ox = p.w - frame.w;
  const oy = p.h - frame.h;
  return {
    ...start,
    fx: ox > 0 ? clamp(start.fx - dx / ox, 0, 1) : start.fx,
    fy: oy > 0 ? clamp(start.fy - dy / oy, 0, 1) : start.fy,
  };
}

export function wheelZoom(zoom: number, up: boolean): number {
  return clamp(up ? zoom * 1.1 : zoom / 1.1, 1, MAX_ZOOM);
}

export type Handle = 'nw' | 'n' | 'ne' | 'w' | 'e' | 'sw' | 's' | 'se';

export const HANDLES: readonly { id: Handle; place: string }[] = [
  { id: 'nw', place: 'top left corner' },
  { id: 'n', place: 'top edge' },
  { id: 'ne', place: 'top right corner' },
  { id: 'w', place: 'left edge' },
  { id: 'e', place: 'right edge' },
  { id: 'sw', place: 'bottom left corner' },
  { id: 's', place: 'bottom edge' },
  { id: 'se', place: 'bottom right corner' },
];

/** The frame after dragging a handle by (dx, dy); with `keep` its shape stays. */
export function resized(start: Rect, handle: Handle, dx: number, dy: number, keep: boolean, area: Rect): Rect {
  const left = handle.includes('w');
  const right = handle.includes('e');
  const top = handle.startsWith('n');
  const bottom = handle.startsWith('s');
  const minW = Math.min(MIN_FRAME, area.w);
  const minH = Math.min(MIN_FRAME, area.h);
  const x2 = start.x + start.w;
  const y2 = start.y + start.h;
  const ax2 = area.x + area.w;
  const ay2 = area.y + area.h;
  if (!keep) {
    let [x, y, r, b] = [start.x, start.y, x2, y2];
    if (left) x = clamp(start.x + dx, area.x, x2 - minW);
    if (right) r = clamp(x2 + dx, start.x + minW, ax2);
    if (top) y = clamp(start.y + dy, area.y, y2 - minH);
    if (bottom) b = clamp(y2 + dy, start.y + minH, ay2);
    return { x, y, w: r - x, h: b - y };
  }
  const ratio = start.w / start.h;
  const corner = (left || right) && (top || bottom);
  let w: number;
  let roomW: number;
  let roomH: number;
  if (corner) {
    const gw = (right ? dx : -dx);
    const gh = (bottom ? dy : -dy) * ratio;
    w = start.w + Math.max(gw, gh);
    roomW = right ? ax2 - start.x : x2 - area.x;
    roomH = bottom ? ay2 - start.y : y2 - area.y;
  } else if (left || right) {
    w = start.w + (right ? dx : -dx);
    roomW = right ? ax2 - start.x : x2 - area.x;
    const cy = start.y + start.h / 2;
    roomH = 2 * Math.min(cy - area.y, ay2 - cy);
  } else {
    w = (start.h + (bottom ? dy : -dy)) * ratio;
    roomH = bottom ? ay2 - start.y : y2 - area.y;
    const cx = start.x + start.w / 2;
    roomW = 2 * Math.min(cx - area.x, ax2 - cx);
  }
  w = Math.min(w, roomW, roomH * ratio);
  w = Math.max(w, minW, minH * ratio);
  const h = w / ratio;
  let x: number;
  let y: number;
  if (corner) {
    x = right ? start.x : x2 - w;
    y = bottom ? start.y : y2 - h;
  } else if (left || right) {
    x = right ? start.x : x2 - w;
    y = start.y + (start.h - h) / 2;
  } else {
    y = bottom ? start.y : y2 - h;
    x = start.x + (start.w - w) / 2;
  }
  return { x, y, w, h };
}

export const SIZES: readonly { name: string; ratio: number | null }[] = [
  { name: 'Original', ratio: null },
  { name: 'Square', ratio: 1 },
  { name: '3:2', ratio: 3 / 2 },
  { name: '4:3', ratio: 4 / 3 },
  { name: '16:9', ratio: 16 / 9 },
  { name: '2:3', ratio: 2 / 3 },
  { name: '3:4', ratio: 3 / 4 },
  { name: '9:16', ratio: 9 / 16 },
];
