import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type Handler } from '../lib/api/scripted-backend';
import { CommandError } from '../lib/shell';
import { failureShown } from '../lib/state/error-line';
import { MainWindow } from './main-window.svelte';
import { FOLDER_STATES_MS, startMainWindow, type Clock } from './startup';

// The stores that listen for themselves hear nothing here.
vi.mock('../lib/api/bus', () => ({ onEvent: async () => () => {}, emitEvent: async () => {} }));

const quietBus = (async () => () => {}) as unknown as Parameters<typeof startMainWindow>[1];

/** Every command of the start answered as an empty library answers it, unless the test says otherwise. */
function emptyLibrary(own: Record<string, Handler>) {
  const empty: Record<string, Handler> = {
    max_photo_id: () => 0, count_photos: () => 0, list_day_groups: () => [], list_folder_info: () => [], folder_states: () => [],
    pick_ids: () => [], hidden_count: () => 0, set_show_hidden: () => null, get_analysis_options: () => ({ tags: true, faces: true }),
    list_people: () => [], user_tags: () => [], list_tags: () => [], location_counts: () => [], active_filters: () => ({}),
    list_filter_sets: () => [], get_master_folder: () => null, get_sync_subfolder: () => '', analysis_status: () => null,
    people_status: () => null, get_date_rules: () => ({ odd_years: [], before_year: 1970, file_when_none: true, file_when_odd: true }),
    duplicate_status: () => ({ hidden: 4 }), list_folders: () => [], activity_snapshot: () => null, undo_state: () => ({ undo: null, redo: null }),
    import_sources: () => [], import_available: () => [], set_network_rescan: () => null, start_scan: () => null, list_trips: () => [],
    suggest_home: () => null, share_counts: () => null, facet_counts: () => ({}), current_notices: () => [],
  };
  return scriptedBackend({ ...empty, ...own });
}

/** A clock whose repeated work runs when the test says. */
function testClock() {
  const repeats = new Map<number, () => void>();
  const clock: Clock = {
    every: (ms, fn) => (repeats.set(ms, fn), () => repeats.delete(ms)),
    after: () => () => {},
    visible: () => true,
  };
  return { clock, tick: (ms: number) => repeats.get(ms)?.() };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the main window\'s start', () => {
  beforeEach(() => vi.stubGlobal('window', new EventTarget()));
  afterEach(() => vi.unstubAllGlobals());

  it('starts the first run in an empty library and lifts the splash once the view and the folders are in', async () => {
    const { api } = emptyLibrary({});
    const w = new MainWindow(api);
    const firstRun = vi.spyOn(w.flow, 'startFolderStep').mockResolvedValue();
    const stops = await startMainWindow(w, quietBus, testClock().clock);
    await settle();
    expect(firstRun).toHaveBeenCalledWith(false);
    expect(w.foldersSettled).toBe(true);
    expect(w.duplicatesHidden).toBe(4);
    stops.forEach((stop) => stop());
  });

  it('rescans a library that has folders, and shows a refused start of the hidden filter', async () => {
    const { api, names } = emptyLibrary({
      list_folders: () => [{ id: 1, path: '/photos' }],
      set_show_hidden: () => Promise.reject(new CommandError('Error: The library is locked.')),
    });
    const w = new MainWindow(api);
    const firstRun = vi.spyOn(w.flow, 'startFolderStep').mockResolvedValue();
    const { clock, tick } = testClock();
    const stops = await startMainWindow(w, quietBus, clock);
    await settle();
    expect(firstRun).not.toHaveBeenCalled();
    expect(names()).toContain('start_scan');
    expect(failureShown()).toBe('The library is locked.');
    const states = names().filter((n) => n === 'folder_states').length;
    tick(FOLDER_STATES_MS);
    await settle();
    expect(names().filter((n) => n === 'folder_states').length).toBe(states + 1);
    stops.forEach((stop) => stop());
  });

  it('shows the notices the back end posted before the page heard its events', async () => {
    const full = 'The disk that holds your Vexlo library is full. Make at least 2.0 MB of room on it; until then the library can be looked at but not changed.';
    const { api } = emptyLibrary({ current_notices: () => [{ key: 'library-full', kind: 'problem', text: full }] });
    const w = new MainWindow(api);
    vi.spyOn(w.flow, 'startFolderStep').mockResolvedValue();
    const stops = await startMainWindow(w, quietBus, testClock().clock);
    await settle();
    expect(w.notices.list.find((n) => n.key === 'library-full')?.text).toBe(full);
    stops.forEach((stop) => stop());
  });
});
