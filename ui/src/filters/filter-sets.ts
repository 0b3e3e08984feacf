// Saved filter sets: which one the shown filters match, and the view a set
// asks for when it is applied.

import type { ActiveFilters, FilterSet, ViewFilter } from '../lib/api/types';

export const SET_NAME_MAX = 80;
export const SET_NAME_MISSING = 'Type a name for the filter set.';

export interface SetState {
  switches: ActiveFilters;
  view: ViewFilter;
  period: string | null;
  trip: number | null;
  recent: boolean;
  recentDays: number;
}

/** The first set whose filters are the ones shown now, or null. */
export function activeSet(sets: readonly FilterSet[], s: SetState): FilterSet | null {
  const sw = s.switches;
  if (sw.missing || sw.share || sw.find || s.view.bounds) return null;
  return (
    sets.find((set) => {
      const f = set.filter;
      const dates = f.recent_days !== null
        ? s.recent && f.recent_days === s.recentDays
        : !s.recent && s.period === null && s.trip === null && (f.since ?? null) === s.view.since && (f.until ?? null) === s.view.until;
      return dates && (f.tag ?? null) === sw.tag && (f.person ?? null) === sw.person && (f.camera ?? null) === sw.camera
        && (f.utag ?? null) === sw.utag && (f.folder_id ?? null) === s.view.folderId && (f.kind ?? null) === s.view.kind;
    }) ?? null
  );
}

/** The view fields a set gives when applied at `now` (Unix seconds): a recent set counts back from then. */
export function setView(set: FilterSet, now: number): Pick<ViewFilter, 'order' | 'since' | 'until' | 'folderId' | 'kind' | 'bounds'> {
  const f = set.filter;
  return {
    order: 'newest',
    since: f.recent_days !== null ? now - f.recent_days * 86_400 : f.since,
    until: f.until,
    folderId: f.folder_id,
    kind: f.kind,
    bounds: null,
  };
}

/** The save dialog's count line. */
export function nowText(count: string, recent: boolean): string {
  return recent ? `${count} now, and it moves on with the calendar` : `${count} now`;
}
