// Where the grid is scrolled to, for views taller than a browser lets an
// element be (33,554,428 pixels in Chromium and in the desktop window's
// WebKit, half that at a zoom of 2). The page's content is then at most
// MAX_CONTENT high and the scrollbar stands for the whole view in
// proportion: dragged, it places the grid there (one to one over a few
// screens at each end, so that the ends of both meet). Every other scroll
// the browser makes (wheel, keys, a touchpad, a focused cell) moves the grid
// as far as it moved the content, and once scrolling rests the content is
// put back where the scrollbar shows the grid's place. A wheel turned on
// while the content stands at an end moves the grid on by itself. A view
// that fits is scrolled by the browser alone.

/** The tallest content the grid gives the page: well under every engine's cap, even zoomed 4 times. */
export const MAX_CONTENT = 8_000_000;
/** A scroll by the browser of more screens than this is a jump on the scrollbar's track. */
export const JUMP_VIEWS = 4;
/**
 * Screens at each end where the scrollbar moves the grid one to one: more
 * than a jump, so a key that reaches an end from within them lands there.
 */
const END_VIEWS = 2 * JUMP_VIEWS;

export interface ScrollMap {
  /** Height of the page's content. */
  content: number;
  /** True when the view is taller than the content: the scrollbar stands for it in proportion. */
  scaled: boolean;
  /** The grid's largest scroll position. */
  range: number;
  /** The content's largest scroll position. */
  domRange: number;
  /** The one-to-one stretch at each end. */
  ends: number;
}

export function scrollMap(height: number, view: number, max = MAX_CONTENT): ScrollMap {
  const range = Math.max(0, height - view);
  if (height <= max) return { content: height, scaled: false, range, domRange: range, ends: 0 };
  const domRange = Math.max(1, max - view);
  return { content: max, scaled: true, range, domRange, ends: Math.min(END_VIEWS * view, domRange / 8) };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The grid's position for a place of the content (where the scrollbar is). */
export function topFor(map: ScrollMap, scrollTop: number): number {
  const p = clamp(scrollTop, 0, map.domRange);
  if (!map.scaled || p <= map.ends) return Math.min(p, map.range);
  if (p >= map.domRange - map.ends) return map.range - (map.domRange - p);
  const scale = (map.range - 2 * map.ends) / (map.domRange - 2 * map.ends);
  return map.ends + (p - map.ends) * scale;
}

/** The place of the content for the grid's position. */
export function scrollTopFor(map: ScrollMap, top: number): number {
  const t = clamp(top, 0, map.range);
  if (!map.scaled || t <= map.ends) return Math.min(t, map.domRange);
  if (t >= map.range - map.ends) return map.domRange - (map.range - t);
  const scale = (map.range - 2 * map.ends) / (map.domRange - 2 * map.ends);
  return map.ends + (t - map.ends) / scale;
}

/**
 * The grid's position after the browser scrolled the content from `from` to
 * `to` while the grid stood at `top`: a place of the scrollbar while it is
 * dragged (or its track clicked), else a move by as much.
 */
export function followScroll(map: ScrollMap, top: number, from: number, to: number, dragging: boolean): number {
  if (!map.scaled) return clamp(to, 0, map.range);
  if (dragging) return topFor(map, to);
  return clamp(top + (to - from), 0, map.range);
}

/**
 * The grid's position after a wheel turn of `dy` pixels while the content
 * stands at `contentTop`: moved by itself when the content is at the end it
 * turns to and cannot follow, or null when the browser's own scroll moves it.
 */
export function wheelPastEnd(map: ScrollMap, top: number, contentTop: number, dy: number): number | null {
  if (!map.scaled || dy === 0) return null;
  const stuck = dy > 0 ? contentTop >= map.domRange - 0.5 && top < map.range : contentTop <= 0.5 && top > 0;
  return stuck ? clamp(top + dy, 0, map.range) : null;
}
