// What the back end is sent to render the page: the page in mm at its
// resolution, the look of the frames, and each frame's place and crop.

import type { FrameArg, SaveArgs } from '../../lib/api/types';
import { pageSize, type CollageDoc } from './doc';

/** A frame as save_collage reads it. */
export type FrameArgs = FrameArg;
/** The page as save_collage reads it. */
export type CollageArgs = SaveArgs;

/** The gap is not sent: it is already in the frames' places. */
export function collageArgs(doc: CollageDoc): CollageArgs {
  const s = pageSize(doc);
  return {
    paper_w_mm: s.wMm,
    paper_h_mm: s.hMm,
    dpi: s.dpi,
    background: doc.background,
    corner_mm: doc.corner,
    border_mm: doc.border,
    border_colour: doc.borderColour,
    shadow: doc.shadow,
    frames: doc.frames.map((f) => ({ photo_id: f.photo, x: f.x, y: f.y, w: f.w, h: f.h, focus_x: f.fx, focus_y: f.fy, zoom: f.zoom })),
  };
}

export function missingText(n: number): string {
  return n === 1
    ? '1 frame shows a photo that is no longer in the library. Remove it first.'
    : `${n} frames show a photo that is no longer in the library. Remove them first.`;
}
