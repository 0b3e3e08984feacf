import { describe, expect, it } from 'vitest';
import type { FilterSet, LiveFilter } from '../lib/api/types';
import { defaultView } from '../lib/state/view-filter';
import { NO_SWITCHES } from './filter-model.svelte';
import { activeSet, setView, type SetState } from './filter-sets';

const NONE: LiveFilter = {
  folder_id: null, kind: null, bounds: null, since: null, until: null, tag: null, person: null, camera: null, utag: null,
  label: null, recent_days: null, set_name: null,
};
const set = (id: number, f: Partial<LiveFilter>): FilterSet => ({ id, name: `Set ${id}`, filter: { ...NONE, ...f } });
const state = (s: Partial<SetState> = {}, sw: Partial<SetState['switches']> = {}): SetState => ({
  switches: { ...NO_SWITCHES, ...sw }, view: defaultView(null), period: null, trip: null, recent: false, recentDays: 30, ...s,
});

describe('the active filter set', () => {
  const sets = [
    set(1, { person: 4, utag: 'tag:Family' }),
    set(2, { recent_days: 30, kind: 'video' }),
    set(3, { since: 100, until: 200, folder_id: 7 }),
  ];
  it.each<[string, SetState, number | null]>([
    ['its switches', state({}, { person: 4, utag: 'tag:Family' }), 1],
    ['one switch more', state({}, { person: 4, utag: 'tag:Family', tag: 'beach' }), null],
    ['with the missing switch on', state({}, { person: 4, utag: 'tag:Family', missing: 'location' }), null],
    ['with found photos', state({}, { person: 4, utag: 'tag:Family', find: true }), null],
    ['the recent days it was saved with', state({ recent: true, view: { ...defaultView('video'), since: 5 } }), 2],
    ['other recent days', state({ recent: true, recentDays: 7, view: defaultView('video') }), null],
    ['its dates and folder', state({ view: { ...defaultView(null), since: 100, until: 200, folderId: 7 } }), 3],
    ['its dates reached through a period', state({ period: 'y:2024', view: { ...defaultView(null), since: 100, until: 200, folderId: 7 } }), null],
    ['its dates in a map area', state({ view: { ...defaultView(null), since: 100, until: 200, folderId: 7, bounds: { south: 0, west: 0, north: 1, east: 1 } } }), null],
  ])('%s', (_, s, id) => expect(activeSet(sets, s)?.id ?? null).toBe(id));
});

describe('applying a set', () => {
  it('counts a recent set back from the moment it is used', () => {
    expect(setView(set(2, { recent_days: 30, kind: 'video', since: 5 }), 10_000_000)).toEqual({
      order: 'newest', since: 10_000_000 - 30 * 86_400, until: null, folderId: null, kind: 'video', bounds: null,
    });
  });
  it('takes its own dates and folder otherwise', () => {
    expect(setView(set(3, { since: 100, until: 200, folder_id: 7 }), 10_000_000)).toMatchObject({ since: 100, until: 200, folderId: 7 });
  });
});
