// A photo's edits as the back end stores them: quarter turns, a mirror, a
// crop of the turned picture and light and colour. Every use goes through
// cleanRecipe(), so two recipes are the same exactly when their JSON is.

import type { Crop, Recipe } from '../../lib/api/types';

export type { Crop, Recipe };

export const ADJUSTMENTS = ['brightness', 'contrast', 'saturation', 'warmth', 'tint'] as const;
export type Adjustment = (typeof ADJUSTMENTS)[number];


export const IDENTITY: Readonly<Recipe> = Object.freeze({
  v: 1, turn: 0, flip: false, crop: null, brightness: 0, contrast: 0, saturation: 0, warmth: 0, tint: 0, mono: false,
});

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
// Turning and mirroring add and subtract fractions: a fixed grain keeps four
// right turns from drifting away from where they started.
const grain = (v: number) => Math.round(v * 1e6) / 1e6;

function cleanCrop(c: unknown): Crop | null {
  if (!c || typeof c !== 'object') return null;
  const { x, y, w, h } = c as Record<string, unknown>;
  if (!finite(x) || !finite(y) || !finite(w) || !finite(h)) return null;
  const cw = grain(clamp(w, 0.02, 1));
  const ch = grain(clamp(h, 0.02, 1));
  const cx = grain(clamp(x, 0, 1 - cw));
  const cy = grain(clamp(y, 0, 1 - ch));
  if (cx <= 0.0005 && cy <= 0.0005 && cw >= 0.9995 && ch >= 0.9995) return null;
  return { x: cx, y: cy, w: cw, h: ch };
}

/** Any value as a sound recipe: turns rounded modulo 4, adjustments in -1..1, the crop kept inside the picture. */
export function cleanRecipe(r: unknown): Recipe {
  const o = (r && typeof r === 'object' ? r : {}) as Record<string, unknown>;
  const turn = finite(o.turn) ? ((Math.round(o.turn) % 4) + 4) % 4 : 0;
  const adj = (v: unknown) => (finite(v) ? clamp(v, -1, 1) : 0);
  return {
    v: 1,
    turn,
    flip: o.flip === true,
    crop: cleanCrop(o.crop),
    brightness: adj(o.brightness),
    contrast: adj(o.contrast),
    saturation: adj(o.saturation),
    warmth: adj(o.warmth),
    tint: adj(o.tint),
    mono: o.mono === true,
  };
}

export function recipeText(r: Recipe): string {
  return JSON.stringify(cleanRecipe(r));
}

export function isIdentity(r: Recipe): boolean {
  return recipeText(r) === recipeText(IDENTITY);
}

/** Some light or colour edit is set. */
export function hasColour(r: Recipe): boolean {
  return r.mono || ADJUSTMENTS.some((k) => r[k] !== 0);
}

/**
 * A quarter turn as the user sees it (right: +1). The crop is of the shown
 * picture, so it turns with it; the stored turn comes before the mirror, so
 * a mirrored photo turns the other way.
 */
export function turned(r: Recipe, right: boolean): Recipe {
  const c = r.crop;
  const crop = c && (right ? { x: 1 - c.y - c.h, y: c.x, w: c.h, h: c.w } : { x: c.y, y: 1 - c.x - c.w, w: c.h, h: c.w });
  const step = (right ? 1 : -1) * (r.flip ? -1 : 1);
  return cleanRecipe({ ...r, turn: r.turn + step, crop });
}

export function flipped(r: Recipe): Recipe {
  const c = r.crop;
  return cleanRecipe({ ...r, flip: !r.flip, crop: c && { ...c, x: 1 - c.x - c.w } });
}

const four = (v: number) => String(Math.round(v * 1e4) / 1e4);

/** The query of the edit route: the whole recipe, the crop only for the sharp overlay, and the longest side wanted. */
export function previewQuery(r: Recipe, edge: number, withCrop: boolean): string {
  const parts = [`t=${r.turn}`, `f=${r.flip ? 1 : 0}`];
  if (withCrop && r.crop) {
    const c = r.crop;
    parts.push(`cx=${four(c.x)}`, `cy=${four(c.y)}`, `cw=${four(c.w)}`, `ch=${four(c.h)}`);
  }
  parts.push(
    `b=${four(r.brightness)}`, `c=${four(r.contrast)}`, `s=${four(r.saturation)}`, `w=${four(r.warmth)}`, `g=${four(r.tint)}`,
    `m=${r.mono ? 1 : 0}`, `e=${edge}`,
  );
  return parts.join('&');
}

/** The photo as it was: only the size. */
export function originalQuery(edge: number): string {
  return `e=${edge}`;
}

/** The longest side of the main preview for a stage of this size. */
export function previewEdge(stageW: number, stageH: number, dpr: number): number {
  return Math.min(2400, Math.max(600, Math.ceil((Math.max(stageW, stageH) * dpr) / 200) * 200));
}

/** The longest side of the sharp overlay of the cropped part. */
export function overlayEdge(frameW: number, frameH: number, dpr: number): number {
  return Math.min(2400, Math.ceil((Math.max(frameW, frameH) * dpr) / 100) * 100);
}

/** The size of the result in pixels: the turned photo times the crop. */
export function resultSize(r: Recipe, photoW: number, photoH: number): { w: number; h: number } {
  const [tw, th] = r.turn % 2 === 1 ? [photoH, photoW] : [photoW, photoH];
  const c = r.crop ?? { x: 0, y: 0, w: 1, h: 1 };
  return { w: Math.max(1, Math.round(tw * c.w)), h: Math.max(1, Math.round(th * c.h)) };
}
