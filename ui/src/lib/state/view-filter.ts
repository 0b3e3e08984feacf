// Comparing views: two filters show the same items when everything but the
// pinned highest id is equal; the viewer-window link also compares that.

import type { Bounds, ViewFilter } from '../api/types';

function sameBounds(a: Bounds | null, b: Bounds | null): boolean {
  if (a === null || b === null) return a === b;
  return a.south === b.south && a.west === b.west && a.north === b.north && a.east === b.east;
}

export function sameView(a: ViewFilter, b: ViewFilter): boolean {
  return (
    a.order === b.order &&
    a.folderId === b.folderId &&
    a.kind === b.kind &&
    a.since === b.since &&
    a.until === b.until &&
    a.search === b.search &&
    sameBounds(a.bounds, b.bounds)
  );
}

export function sameViewPinned(a: ViewFilter, b: ViewFilter): boolean {
  return sameView(a, b) && a.maxId === b.maxId;
}

export function defaultView(kind: ViewFilter['kind'] = null): ViewFilter {
  return { order: 'newest', folderId: null, kind, bounds: null, maxId: null, since: null, until: null, search: false };
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** A view received from another window, or null when it is not one. */
export function readView(v: unknown): ViewFilter | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  if (o.order !== 'newest' && o.order !== 'oldest') return null;
  return {
    order: o.order,
    folderId: num(o.folderId),
    kind: o.kind === 'photo' || o.kind === 'video' ? o.kind : null,
    bounds: (o.bounds as Bounds | null | undefined) ?? null,
    maxId: num(o.maxId),
    since: num(o.since),
    until: num(o.until),
    search: o.search === true,
  };
}

export interface ViewerPosition {
  index: number;
  total: number;
  view: ViewFilter;
}

/** A position payload of the viewer-window events, or null when invalid. */
export function readPosition(v: unknown): ViewerPosition | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  const { index, total } = o;
  if (!Number.isInteger(index) || !Number.isInteger(total)) return null;
  const i = index as number;
  const t = total as number;
  if (t < 1 || i < 0 || i >= t) return null;
  const view = readView(o.view);
  return view ? { index: i, total: t, view } : null;
}
