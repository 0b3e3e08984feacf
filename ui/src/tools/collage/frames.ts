// Changes to the frames of a collage that do not depend on the pointer:
// adding a photo, filling a template, stacking and taking frames off.

import { clamp, MIN_SIDE, newFrameId, type CollageDoc, type Frame } from './doc';
import type { CollageTemplate } from '../../lib/api/types';
import type { Rect } from './layout';

const UNKNOWN_ASPECT = 1.5;

/** The drag type of a photo from the list: its id as text. */
export const PHOTO_TYPE = 'application/x-vexlo-photo';

export function aspectOf(p: { width: number | null; height: number | null } | undefined | null): number {
  return p && p.width && p.height && p.width > 0 && p.height > 0 ? p.width / p.height : UNKNOWN_ASPECT;
}

/** A frame of the photo's shape covering a quarter of the page (fractions of the page). */
export function quarterSize(aspect: number, pageW: number, pageH: number): { w: number; h: number } {
  let w = Math.sqrt((0.25 * aspect * pageH) / pageW);
  let h = (w * pageW) / (aspect * pageH);
  const s = Math.min(1, 1 / w, 1 / h);
  w = Math.max(MIN_SIDE, w * s);
  h = Math.max(MIN_SIDE, h * s);
  return { w, h };
}

export function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

/** Kept inside the page. */
export function onPage(r: Rect): Rect {
  return { ...r, x: clamp(r.x, 0, 1 - r.w), y: clamp(r.y, 0, 1 - r.h) };
}

/** The first free place scanning rows down and columns across in steps of 0.05, else the centre. */
export function freePlace(size: { w: number; h: number }, frames: readonly Rect[]): { x: number; y: number } {
  const steps = (room: number) => Math.floor(room / 0.05 + 1e-9);
  for (let j = 0; j <= steps(1 - size.h); j++) {
    for (let i = 0; i <= steps(1 - size.w); i++) {
      const r = { x: i * 0.05, y: j * 0.05, ...size };
      if (!frames.some((f) => overlaps(r, f))) return r;
    }
  }
  return { x: (1 - size.w) / 2, y: (1 - size.h) / 2 };
}

/** A new frame centred on `at` (page fractions), or in the first free place without one. */
export function newFrame(photo: number, aspect: number, doc: CollageDoc, page: { w: number; h: number }, at: { x: number; y: number } | null): Frame {
  const size = quarterSize(aspect, page.w, page.h);
  const spot = at ? { x: at.x - size.w / 2, y: at.y - size.h / 2 } : freePlace(size, doc.frames);
  return { id: newFrameId(), photo, ...onPage({ ...spot, ...size }), fx: 0.5, fy: 0.5, zoom: 1 };
}

export interface Filled {
  frames: Frame[];
  note: string | null;
}

/** The photos in the template's cells, each cell shrunk by the gap. */
export function fillTemplate(t: CollageTemplate, photos: readonly number[], gap: number, page: { w: number; h: number }): Filled {
  const gx = gap / page.w;
  const gy = gap / page.h;
  const frames = t.cells.slice(0, photos.length).map((c, i) => {
    const w = Math.max(MIN_SIDE, c.w - gx);
    const h = Math.max(MIN_SIDE, c.h - gy);
    const r = onPage({ x: c.x + gx / 2, y: c.y + gy / 2, w: Math.min(1, w), h: Math.min(1, h) });
    return { id: newFrameId(), photo: photos[i], ...r, fx: 0.5, fy: 0.5, zoom: 1 };
  });
  const left = photos.length - frames.length;
  const note = left <= 0 ? null : frames.length === 1 ? 'Vexlo used the first photo.' : `Vexlo used the first ${frames.length} photos.`;
  return { frames, note };
}

export function toFront(frames: readonly Frame[], chosen: ReadonlySet<string>): Frame[] {
  return [...frames.filter((f) => !chosen.has(f.id)), ...frames.filter((f) => chosen.has(f.id))];
}

export function toBack(frames: readonly Frame[], chosen: ReadonlySet<string>): Frame[] {
  return [...frames.filter((f) => chosen.has(f.id)), ...frames.filter((f) => !chosen.has(f.id))];
}

/** The two frames' photos exchanged, each shown whole again. */
export function swapPhotos(frames: readonly Frame[], a: string, b: string): Frame[] {
  const fa = frames.find((f) => f.id === a);
  const fb = frames.find((f) => f.id === b);
  if (!fa || !fb) return [...frames];
  return frames.map((f) =>
    f.id === a ? { ...f, photo: fb.photo, fx: 0.5, fy: 0.5, zoom: 1 } : f.id === b ? { ...f, photo: fa.photo, fx: 0.5, fy: 0.5, zoom: 1 } : f,
  );
}

/** Print resolution of a frame: the photo's pixels it uses over its printed width. */
export function printDpi(frame: Frame, photo: { width: number | null; height: number | null }, pageWmm: number, pageHmm: number): number | null {
  if (!photo.width || !photo.height) return null;
  const frameAspect = (frame.w * pageWmm) / (frame.h * pageHmm);
  const pictureAspect = photo.width / photo.height;
  const sourceW = (frameAspect > pictureAspect ? photo.width : photo.height * frameAspect) / frame.zoom;
  const inches = (frame.w * pageWmm) / 25.4;
  return inches > 0 ? sourceW / inches : null;
}

export const LOW_DPI = 100;

/** The page's width in px, fitted into its area with 28 px around it. */
export function fitPage(areaW: number, areaH: number, aspect: number): number {
  return Math.max(60, Math.min(areaW - 56, (areaH - 56) * aspect));
}
