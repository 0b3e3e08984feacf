// "Layout": the frames arranged in justified rows that fill the page. Each
// press picks another of the best few splits into rows, and every few presses
// the photos are shuffled with a seeded generator, so the sequence of
// arrangements is the same on every machine.

export const LAYOUT_MAX = 24;
const UNKNOWN_ASPECT = 1.5;

/** Mulberry32: a small 32-bit generator of fractions in [0, 1). */
export function mulberry32(state: number): () => number {
  let s = state >>> 0;
  return () => {
    s = (s + 1831565813) >>> 0;
    let z = Math.imul(s ^ (s >>> 15), s | 1) >>> 0;
    z = ((z + Math.imul(z ^ (z >>> 7), z | 61)) ^ z) >>> 0;
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

/** Fisher–Yates from the last index down, in place. */
export function shuffle<T>(items: T[], r: () => number): T[] {
  for (let i = items.length - 1; i >= 1; i--) {
    const j = Math.floor(r() * (i + 1));
    [items[i], items[j]] = [items[j], items[i]];
  }
  return items;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface LayoutInput {
  /** Width ÷ height of each frame's photo, null when not known. */
  aspects: readonly (number | null)[];
  pageW: number;
  pageH: number;
  gap: number;
  presses: number;
}

/** Rows of positions into the order, for each row count that gives a new split. */
export function splits(aspects: readonly number[]): number[][][] {
  const n = aspects.length;
  const total = aspects.reduce((a, b) => a + b, 0);
  const seen = new Set<string>();
  const out: number[][][] = [];
  for (let rows = 1; rows <= n; rows++) {
    const byRow: number[][] = Array.from({ length: rows }, () => []);
    let before = 0;
    aspects.forEach((a, k) => {
      const row = Math.min(rows - 1, Math.floor(((before + a / 2) / total) * rows));
      byRow[row].push(k);
      before += a;
    });
    const split = byRow.filter((r) => r.length > 0);
    const key = JSON.stringify(split);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(split);
  }
  return out;
}

interface Placed {
  rects: Rect[];
  score: number;
}

/** The rectangles (page mm, by position in the order) of one split, and how well they fit the photos. */
export function place(split: number[][], aspects: readonly number[], pageW: number, pageH: number, gap: number): Placed {
  const margin = gap / 2;
  const usableW = Math.max(1, pageW - gap);
  const usableH = Math.max(1, pageH - gap);
  const rows = split.map((row) => {
    const sum = row.reduce((s, k) => s + aspects[k], 0);
    const width = usableW - (row.length - 1) * gap;
    return { row, sum, width, natural: width / sum };
  });
  const natural = rows.reduce((s, r) => s + r.natural, 0);
  const scale = (usableH - (rows.length - 1) * gap) / natural;
  const rects: Rect[] = [];
  let score = 0;
  let y = margin;
  for (const r of rows) {
    const h = r.natural * scale;
    let x = margin;
    for (const k of r.row) {
      const w = (r.width * aspects[k]) / r.sum;
      rects[k] = { x, y, w, h };
      const frame = w / h;
      score += Math.min(frame / aspects[k], aspects[k] / frame);
      x += w + gap;
    }
    y += h + gap;
  }
  return { rects, score: score / aspects.length };
}

/**
 * The new rectangles (page fractions) of the first frames, by frame index;
 * frames past the limit are not arranged.
 */
export function arrange(input: LayoutInput): Rect[] {
  const n = Math.min(LAYOUT_MAX, input.aspects.length);
  if (n === 0) return [];
  const variants = Math.min(3, n);
  const seed = Math.floor(input.presses / variants);
  const order = Array.from({ length: n }, (_, i) => i);
  if (seed !== 0) shuffle(order, mulberry32(Math.imul(seed, 7919)));
  const aspects = order.map((i) => {
    const a = input.aspects[i];
    return a !== null && Number.isFinite(a) && a > 0 ? a : UNKNOWN_ASPECT;
  });
  const placed = splits(aspects)
    .map((s) => place(s, aspects, input.pageW, input.pageH, input.gap))
    .sort((a, b) => b.score - a.score);
  const chosen = placed[(input.presses % variants) % placed.length];
  const out: Rect[] = [];
  order.forEach((frame, k) => {
    const r = chosen.rects[k];
    out[frame] = { x: r.x / input.pageW, y: r.y / input.pageH, w: r.w / input.pageW, h: r.h / input.pageH };
  });
  return out;
}
