// The order of the photos to use: as picked, or by the date taken.

import type { Photo } from '../../lib/api/types';

export type ListOrder = 'picked' | 'oldest' | 'newest';

export function readOrder(v: unknown): ListOrder {
  return v === 'oldest' || v === 'newest' ? v : 'picked';
}

/** Picked photos by their place in the picks, the others after them as they came; dated ones by date, undated last. */
export function ordered(photos: readonly Photo[], order: ListOrder, picks: readonly number[]): Photo[] {
  const list = [...photos];
  if (order === 'picked') {
    const place = new Map(picks.map((id, i) => [id, i]));
    const rank = (p: Photo) => place.get(p.id) ?? Infinity;
    return list.sort((a, b) => (rank(a) === rank(b) ? 0 : rank(a) < rank(b) ? -1 : 1));
  }
  const sign = order === 'oldest' ? 1 : -1;
  return list.sort((a, b) => {
    if (a.taken_at === null || b.taken_at === null) return (a.taken_at === null ? 1 : 0) - (b.taken_at === null ? 1 : 0);
    return sign * (a.taken_at - b.taken_at);
  });
}
