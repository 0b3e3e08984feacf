import { describe, expect, it, vi } from 'vitest';
import type { AppModel } from '../app/app-model.svelte';
import type { Api } from '../lib/api/commands';
import type { ViewFilter } from '../lib/api/types';
import { defaultView } from '../lib/state/view-filter';
import { FilterModel } from './filter-model.svelte';

type Handler = (args: Record<string, unknown>) => unknown;

function model(handlers: Record<string, Handler>) {
  const calls: string[] = [];
  const api = new Proxy({} as Api, {
    get: (_t, name: string) => async (args: Record<string, unknown> = {}) => {
      calls.push(name);
      const h = handlers[name];
      if (!h) throw new Error(`${name} is not scripted`);
      return h(args);
    },
  });
  const app = {
    requested: defaultView(null),
    setRequested(change: Partial<ViewFilter>) {
      this.requested = { ...this.requested, ...change };
    },
    error: vi.fn(),
    /** Whether each filter change was a selection (true) or a switch (false). */
    changes: [] as boolean[],
    noteFilterChange(selection: boolean) {
      this.changes.push(selection);
    },
    people: [] as Array<{ id: number }>,
    folders: [],
  };
  return { f: new FilterModel(app as unknown as AppModel, api), app, calls };
}

const HOME = { home: { lat: 48.2, lon: 16.37 }, confirmed: true, radiusKm: 50, minNights: 1, stopKm: 25 };
const TRIP = { since: 1000, until: 2000, start: '2024-03-05', end: '2024-03-09', nights: 4, photos: 3, videos: 0 };

describe('trips in the filter model', () => {
  it('asks for no trips before home is confirmed', async () => {
    const { f, calls } = model({ list_trips: () => [TRIP] });
    await f.loadTrips({ ...HOME, confirmed: false });
    expect(calls).toEqual([]);
    expect(f.tripsReady).toBe(false);
    await f.loadTrips(HOME);
    expect(f.tripsReady).toBe(true);
    expect(f.trips?.map((t) => t.since)).toEqual([1000]);
  });

  it('shows a trip oldest first, clears it when chosen again, and forgets it when home moves', async () => {
    const { f, app } = model({ list_trips: () => [TRIP] });
    await f.loadTrips(HOME);
    const [trip] = f.trips ?? [];
    f.setPeriod('y:2023');
    f.setTrip(trip);
    expect(f.period).toBeNull();
    expect(app.requested).toMatchObject({ order: 'oldest', since: 1000, until: 2000 });
    expect(f.chipState().tripName).toBe('Mar 5–9, 2024');
    expect(app.changes).toEqual([true, true]);
    f.setTrip(trip);
    expect(f.trip).toBeNull();
    expect(app.requested).toMatchObject({ order: 'newest', since: null, until: null });
    f.setTrip(trip);
    await f.loadTrips({ ...HOME, radiusKm: 10 });
    expect(f.trip).toBeNull();
  });

  it('sums up where a trip went only when every place is known; a route that fails counts as nothing', async () => {
    let placeFails = true;
    const { f } = model({
      list_trips: () => [TRIP, { ...TRIP, since: 3000, until: 4000 }],
      trip_route: (a) => {
        if (a.since === 3000) throw new Error('no route');
        return { stops: [{ lat: 1, lon: 1, days: 2 }, { lat: 2, lon: 2, days: 1 }] };
      },
      place_for: (a) => {
        if (placeFails) throw new Error('offline');
        return { locality: a.lat === 1 ? 'Lyon, France' : 'Nice, France' };
      },
    });
    await f.loadTrips(HOME);
    await f.summarise(f.trips ?? []);
    expect(f.summaries).toEqual({ 3000: '' });
    placeFails = false;
    await f.summarise(f.trips ?? []);
    expect(f.summaries).toEqual({ 1000: 'Lyon → Nice', 3000: '' });
  });
});

describe('filter sets in the filter model', () => {
  const switches = { tag: null, person: 4, camera: null, utag: null, missing: null, share: null, find: false };
  const set = {
    id: 7, name: 'Anna lately',
    filter: { folder_id: null, kind: 'photo' as const, bounds: null, since: null, until: null, tag: null, person: 4, camera: null, utag: null, label: 'Person “Anna”, Last 30 days', recent_days: 30, set_name: null },
  };
  const off = () => null;

  it('applies a recent set counting from now, and clears every filter when it is applied again', async () => {
    let person: unknown = null;
    const { f, app } = model({
      set_tag_filter: off, set_camera_filter: off, set_user_tag_filter: off, set_missing_filter: off, set_share_filter: off, search_photos: off,
      set_person_filter: (a) => (person = a.person),
      active_filters: () => ({ ...switches, person }),
      list_filter_sets: () => [set],
    });
    await f.loadSets();
    f.setPeriod('y:2020');
    await f.applySet(set);
    expect(app.changes.at(-1)).toBe(true);
    expect(f.period).toBeNull();
    expect(f.recent).toBe(true);
    expect(app.requested.kind).toBe('photo');
    expect(Math.abs((app.requested.since ?? 0) - (Date.now() / 1000 - 30 * 86_400))).toBeLessThan(5);
    expect(f.activeSet()?.id).toBe(7);
    await f.applySet(set);
    expect(f.switches.person).toBeNull();
    expect(f.recent).toBe(false);
    expect(app.requested).toMatchObject({ kind: null, since: null });
  });
});

describe('the sync state in the filter model', () => {
  it('reads the sharing counts only while a sync folder is set, and again after a sharing switch', async () => {
    let folder: string | null = null;
    const { f, app, calls } = model({
      get_master_folder: () => folder, share_counts: () => ({ unsynced: 2, private: 1 }),
      set_share_filter: () => null, active_filters: () => ({ tag: null, person: null, camera: null, utag: null, missing: null, share: 'private', find: false }),
    });
    await f.loadShare();
    expect([f.syncFolder, f.shareCounts]).toEqual([null, null]);
    expect(calls).toEqual(['get_master_folder']);
    folder = '/home/ann/Sync';
    await f.setShare('private');
    expect(calls).toEqual(['get_master_folder', 'set_share_filter', 'active_filters', 'get_master_folder', 'share_counts']);
    expect(f.syncFolder).toBe('/home/ann/Sync');
    expect(f.shareCounts).toEqual({ unsynced: 2, private: 1 });
    expect(f.switches.share).toBe('private');
    expect(app.changes).toEqual([false]);
  });
});

describe('the person filter after a people change', () => {
  it('sets the same person again, lets go of one no longer listed, and asks nothing without one', async () => {
    let person: number | null = null;
    const sent: Array<number | null> = [];
    const { f, app, calls } = model({
      set_person_filter: (a) => {
        person = a.person as number | null;
        sent.push(person);
        return null;
      },
      active_filters: () => ({ tag: null, person, camera: null, utag: null, missing: null, share: null, find: false }),
    });
    await f.reapplyPerson();
    expect(calls).toEqual([]);
    await f.setPerson(4);
    app.people = [{ id: 4 }];
    await f.reapplyPerson();
    app.people = [{ id: 5 }];
    await f.reapplyPerson();
    expect(sent).toEqual([4, 4, null]);
    expect(f.switches.person).toBeNull();
    expect(app.requested.search).toBe(false);
  });
});
