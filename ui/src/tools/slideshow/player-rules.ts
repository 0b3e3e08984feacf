// The slideshow player's rules: which pictures play in which order, what
// happens when one fails or the show wraps round, the caption's texts, and
// how far the pointer may drift before the screen saver quits.

import type { Photo, Place, Slideshow } from '../../lib/api/types';

export type PlayOrder = Slideshow['order'];

/** A random number in [0, 1); tests pass their own. */
export type Random = () => number;

const byTime = (newest: boolean) => (a: Photo, b: Photo) => {
  // Undated photos go last in either direction; ties fall back to the id.
  if (a.taken_at === null || b.taken_at === null) {
    if (a.taken_at !== b.taken_at) return a.taken_at === null ? 1 : -1;
  } else if (a.taken_at !== b.taken_at) return newest ? b.taken_at - a.taken_at : a.taken_at - b.taken_at;
  return a.id - b.id;
};

export function shuffled<T>(items: readonly T[], random: Random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** The pictures of a show in play order; videos are not played. */
export function playCycle(photos: readonly Photo[], order: PlayOrder, random: Random = Math.random): Photo[] {
  const pictures = photos.filter((p) => p.kind === 'photo');
  if (order === 'shuffle') return shuffled(pictures, random);
  if (order === 'newest' || order === 'oldest') return pictures.sort(byTime(order === 'newest'));
  return pictures;
}

/** Where a show starts: at the start photo when it plays, else at the first. */
export function startIndex(cycle: readonly Photo[], startId: number | null): number {
  const at = startId === null ? -1 : cycle.findIndex((p) => p.id === startId);
  return Math.max(0, at);
}

export interface Position {
  cycle: Photo[];
  index: number;
}

/** One step forward or back; a shuffled show that wraps round forward gets a new order. */
export function step(at: Position, by: 1 | -1, order: PlayOrder, random: Random = Math.random): Position {
  const n = at.cycle.length;
  if (n === 0) return at;
  const next = at.index + by;
  if (next >= n) return { cycle: order === 'shuffle' ? shuffled(at.cycle, random) : at.cycle, index: 0 };
  return { cycle: at.cycle, index: (next + n) % n };
}

/** Takes a photo that failed to load out of play; the one after it is shown next. */
export function dropFailed(at: Position, id: number): Position {
  const gone = at.cycle.findIndex((p) => p.id === id);
  if (gone < 0) return at;
  const cycle = at.cycle.filter((p) => p.id !== id);
  let index = gone < at.index ? at.index - 1 : at.index;
  if (index >= cycle.length) index = 0;
  return { cycle, index };
}

/** Seconds each photo stays: at least one. */
export function photoSeconds(seconds: number): number {
  return Number.isFinite(seconds) ? Math.max(1, seconds) : 1;
}

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

/** The caption's date, read as UTC like every capture time: "Tuesday 5 March 2024". */
export function captionDate(takenAt: number | null): string {
  if (takenAt === null) return '';
  const d = new Date(takenAt * 1000);
  return `${WEEKDAYS[d.getUTCDay()]} ${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}`;
}

/** The caption's place: "{landmark}, {locality}", whichever of them exist. */
export function captionPlace(place: Place | null): string {
  if (!place) return '';
  const parts = [place.landmark, place.locality].filter((s): s is string => typeof s === 'string' && s.trim() !== '');
  return parts.join(', ');
}

/** How far the pointer may move before the screen saver quits, in screen pixels. */
export const SAVER_JITTER = 12;

export interface Point {
  x: number;
  y: number;
}

/** A move quits the screen saver when it is more than 12 px (across plus down) from the first one seen. */
export function movedAway(first: Point, now: Point): boolean {
  return Math.abs(now.x - first.x) + Math.abs(now.y - first.y) > SAVER_JITTER;
}
