// Where a moved or resized frame lands: the free space it is dropped into,
// or its edges lined up with the page and the other frames. All positions
// are page fractions; the page's size in px and mm gives the snapping
// distance and the gap on each axis.

import { MIN_SIDE } from './doc';
import { overlaps } from './frames';
import type { Rect } from './layout';

export const SNAP_PX = 6;

export interface PageScale {
  /** The page in px on screen and in mm on paper. */
  px: { w: number; h: number };
  mm: { w: number; h: number };
  gap: number;
  page: boolean;
  frames: boolean;
}

/** A guide line (or a gap mark with its label) over the page, in fractions. */
export interface Guide {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  label?: string;
}

export interface Snapped {
  rect: Rect;
  guides: Guide[];
}

type Axis = 'x' | 'y';
type Anchor = 'start' | 'middle' | 'end';

interface Target {
  pos: number;
  /** Which of the frame's anchors may take it; null: any. */
  only: Anchor | null;
  guide: (r: Rect) => Guide;
  /** A gap target counts only while the frame is beside this one. */
  beside?: Rect;
}

const EPS = 1e-9;
const start = (r: Rect, a: Axis) => (a === 'x' ? r.x : r.y);
const size = (r: Rect, a: Axis) => (a === 'x' ? r.w : r.h);
const cross = (a: Axis): Axis => (a === 'x' ? 'y' : 'x');

function line(a: Axis, pos: number, from: number, to: number): Guide {
  return a === 'x' ? { x1: pos, y1: from, x2: pos, y2: to } : { x1: from, y1: pos, x2: to, y2: pos };
}

function overlapOn(a: Axis, p: Rect, q: Rect): boolean {
  const c = cross(a);
  return start(p, c) < start(q, c) + size(q, c) - EPS && start(q, c) < start(p, c) + size(p, c) - EPS;
}

/** One gap on the axis: the document's, and every distance between two other frames side by side. */
function gaps(a: Axis, others: readonly Rect[], s: PageScale): number[] {
  const out = new Map<string, number>();
  const add = (g: number) => g > EPS && out.set(g.toFixed(6), g);
  add(s.gap / (a === 'x' ? s.mm.w : s.mm.h));
  for (const p of others)
    for (const q of others) {
      if (p === q || !overlapOn(a, p, q)) continue;
      add(start(q, a) - (start(p, a) + size(p, a)));
    }
  return [...out.values()];
}

function targets(a: Axis, others: readonly Rect[], s: PageScale): Target[] {
  const out: Target[] = [];
  const c = cross(a);
  const full = (pos: number) => () => line(a, pos, 0, 1);
  if (s.page) {
    const margin = s.gap / 2 / (a === 'x' ? s.mm.w : s.mm.h);
    for (const pos of [0, margin, 0.5, 1 - margin, 1]) out.push({ pos, only: null, guide: full(pos) });
  }
  if (s.frames) {
    for (const o of others) {
      const along = (pos: number) => (r: Rect) =>
        line(a, pos, Math.min(start(r, c), start(o, c)), Math.max(start(r, c) + size(r, c), start(o, c) + size(o, c)));
      for (const pos of [start(o, a), start(o, a) + size(o, a) / 2, start(o, a) + size(o, a)]) out.push({ pos, only: null, guide: along(pos) });
    }
    const spaced = gaps(a, others, s);
    const mmPer = a === 'x' ? s.mm.w : s.mm.h;
    for (const o of others)
      for (const g of spaced) {
        const mark = (from: number, to: number) => (r: Rect) => {
          const lo = Math.max(start(r, c), start(o, c));
          const hi = Math.min(start(r, c) + size(r, c), start(o, c) + size(o, c));
          const mid = (lo + hi) / 2;
          const label = `${(g * mmPer).toFixed(1)} mm`;
          return a === 'x' ? { x1: from, y1: mid, x2: to, y2: mid, label } : { x1: mid, y1: from, x2: mid, y2: to, label };
        };
        const end = start(o, a) + size(o, a);
        out.push({ pos: end + g, only: 'start', guide: mark(end, end + g), beside: o });
        out.push({ pos: start(o, a) - g, only: 'end', guide: mark(start(o, a) - g, start(o, a)), beside: o });
      }
  }
  return out;
}

interface AxisSnap {
  shift: number;
  hits: Target[];
}

/** The nearest target to any of the anchors within the snapping distance. */
function nearest(a: Axis, r: Rect, anchors: readonly Anchor[], all: readonly Target[], s: PageScale): AxisSnap | null {
  const limit = SNAP_PX / (a === 'x' ? s.px.w : s.px.h);
  const at = (k: Anchor) => start(r, a) + (k === 'start' ? 0 : k === 'middle' ? size(r, a) / 2 : size(r, a));
  let best: AxisSnap | null = null;
  let bestD = Infinity;
  for (const t of all) {
    if (t.beside && !overlapOn(a, r, t.beside)) continue;
    for (const k of anchors) {
      if (t.only !== null && t.only !== k) continue;
      const shift = t.pos - at(k);
      const d = Math.abs(shift);
      if (d > limit + EPS) continue;
      if (d < bestD - EPS) {
        bestD = d;
        best = { shift, hits: [t] };
      } else if (best && Math.abs(d - bestD) <= EPS && Math.abs(shift - best.shift) <= EPS && !best.hits.includes(t)) {
        best.hits.push(t);
      }
    }
  }
  return best;
}

function moveAxis(r: Rect, a: Axis, shift: number): Rect {
  return a === 'x' ? { ...r, x: r.x + shift } : { ...r, y: r.y + shift };
}

const inside = (r: Rect) => r.x >= -EPS && r.y >= -EPS && r.x + r.w <= 1 + EPS && r.y + r.h <= 1 + EPS;

/** A moved frame's start, middle and end lined up, on each axis where it stays on the page. */
export function snapMove(r: Rect, others: readonly Rect[], s: PageScale): Snapped {
  let rect = r;
  const found: { a: Axis; hits: Target[] }[] = [];
  for (const a of ['x', 'y'] as const) {
    const snap = nearest(a, r, ['start', 'middle', 'end'], targets(a, others, s), s);
    if (!snap) continue;
    const moved = moveAxis(rect, a, snap.shift);
    if (!inside(moved)) continue;
    rect = moved;
    found.push({ a, hits: snap.hits });
  }
  return { rect, guides: found.flatMap((f) => f.hits.map((t) => t.guide(rect))) };
}

export interface Edges {
  left?: boolean;
  right?: boolean;
  top?: boolean;
  bottom?: boolean;
}

/** A resized frame's moved edges lined up, unless that leaves the page or makes it too small. */
export function snapResize(r: Rect, edges: Edges, others: readonly Rect[], s: PageScale): Snapped {
  let rect = r;
  const guides: Guide[] = [];
  for (const a of ['x', 'y'] as const) {
    const lo = a === 'x' ? edges.left : edges.top;
    const hi = a === 'x' ? edges.right : edges.bottom;
    const anchors: Anchor[] = [...(lo ? (['start'] as const) : []), ...(hi ? (['end'] as const) : [])];
    if (anchors.length === 0) continue;
    const snap = nearest(a, rect, anchors, targets(a, others, s), s);
    if (!snap) continue;
    // Which edge took the snap decides whether the start moves or the size.
    const atStart = lo && snap.hits.some((t) => t.only !== 'end' && Math.abs(t.pos - start(rect, a) - snap.shift) <= EPS);
    const next =
      a === 'x'
        ? atStart ? { ...rect, x: rect.x + snap.shift, w: rect.w - snap.shift } : { ...rect, w: rect.w + snap.shift }
        : atStart ? { ...rect, y: rect.y + snap.shift, h: rect.h - snap.shift } : { ...rect, h: rect.h + snap.shift };
    if (!inside(next) || next.w < MIN_SIDE - EPS || next.h < MIN_SIDE - EPS) continue;
    rect = next;
    guides.push(...snap.hits.map((t) => t.guide(rect)));
  }
  return { rect, guides };
}

/**
 * The space a moved frame fills: the largest rectangle of its shape that
 * holds its centre, keeps half a gap from the page's edges and a gap from
 * every other frame, placed as near its centre as the candidates allow.
 */
export function fillSpace(r: Rect, others: readonly Rect[], s: PageScale): Rect | null {
  const mx = s.gap / 2 / s.mm.w;
  const my = s.gap / 2 / s.mm.h;
  const gx = s.gap / s.mm.w;
  const gy = s.gap / s.mm.h;
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  if (cx < mx || cx > 1 - mx || cy < my || cy > 1 - my) return null;
  const grown = others.map((o) => ({ x: o.x - gx, y: o.y - gy, w: o.w + 2 * gx, h: o.h + 2 * gy }));

  const at = (k: number): Rect | null => {
    const w = r.w * k;
    const h = r.h * k;
    const xs = [mx, 1 - mx - w, cx - w / 2, ...others.flatMap((o) => [o.x + o.w + gx, o.x - gx - w])];
    const ys = [my, 1 - my - h, cy - h / 2, ...others.flatMap((o) => [o.y + o.h + gy, o.y - gy - h])];
    let best: Rect | null = null;
    let bestD = Infinity;
    for (const x of xs) {
      if (x < mx - EPS || x + w > 1 - mx + EPS || cx < x - EPS || cx > x + w + EPS) continue;
      for (const y of ys) {
        if (y < my - EPS || y + h > 1 - my + EPS || cy < y - EPS || cy > y + h + EPS) continue;
        const c = { x, y, w, h };
        if (grown.some((g) => overlaps(c, shrink(g)))) continue;
        const d = (x + w / 2 - cx) ** 2 + (y + h / 2 - cy) ** 2;
        if (d < bestD) {
          bestD = d;
          best = c;
        }
      }
    }
    return best;
  };

  let lo = MIN_SIDE / Math.min(r.w, r.h);
  let hi = Math.min((1 - 2 * mx) / r.w, (1 - 2 * my) / r.h);
  if (hi < lo) return null;
  let found = at(hi);
  if (found) return found;
  found = at(lo);
  if (!found) return null;
  for (let step = 0; step < 28 && hi - lo > 1e-6; step++) {
    const mid = (lo + hi) / 2;
    const c = at(mid);
    if (c) {
      lo = mid;
      found = c;
    } else hi = mid;
  }
  return found;
}

// Touching a grown frame's edge is allowed: only a true overlap blocks.
function shrink(g: Rect): Rect {
  return { x: g.x + 1e-9, y: g.y + 1e-9, w: g.w - 2e-9, h: g.h - 2e-9 };
}
