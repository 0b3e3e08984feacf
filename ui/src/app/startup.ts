// What the main window does when it opens, in order, and the work it
// repeats while open. Resolves with what stops the repeated work.

import type { onEvent as OnEvent } from '../lib/api/bus';
import { keepLoaded, reportFailure } from '../lib/state/error-line';
import { sendNetworkRescan } from '../settings/network-rescan';
import { ASK_MOUNT_MS } from './assistant-wiring.svelte';
import { subscribeEvents } from './events';
import type { MainWindow } from './main-window.svelte';

export const FOLDER_INFO_MS = 3000;
export const FOLDER_STATES_MS = 30_000;
export const MODELS_RETRY_MS = 60_000;
/** Longest the sidebar's lists and the start's rescan wait for the grid's first items. */
export const GRID_FIRST_MS = 2000;

export interface Clock {
  every(ms: number, fn: () => void): () => void;
  after(ms: number, fn: () => void): () => void;
  visible(): boolean;
}

export const pageClock: Clock = {
  every: (ms, fn) => {
    const t = setInterval(fn, ms);
    return () => clearInterval(t);
  },
  after: (ms, fn) => {
    const t = setTimeout(fn, ms);
    return () => clearTimeout(t);
  },
  visible: () => document.visibilityState === 'visible',
};

export async function startMainWindow(w: MainWindow, onEvent: typeof OnEvent, clock: Clock = pageClock): Promise<Array<() => void>> {
  const { app, api, status, filters, flow, undo } = w;
  const stops: Array<() => void> = [clock.after(ASK_MOUNT_MS, () => w.mountAssistant())];
  // Hidden photos are never shown when the main window starts: before the first view is read, which it shapes.
  void reportFailure(api.set_show_hidden({ on: false }));
  const firstReload = app.reloadView();
  // On a big library the sidebar's lists and counts, and a rescan, keep the
  // back end busy for a while (and take the page's connections): the grid's
  // view and first page are asked for and drawn before them.
  const filled = firstReload.then(() => app.whenGridFilled(GRID_FIRST_MS)).then(() => app.noteGridFilled());
  const folderLoad = app.loadFolders().then((folders) => {
    if (folders && folders.length === 0) void flow.startFolderStep(false);
    else if (folders) void filled.then(() => app.rescanAll());
  });
  void w.imports.start().then((stop) => stops.push(stop));
  void w.sync.start().then((stop) => stops.push(stop));
  sendNetworkRescan(undefined, api);
  void app.loadPicks();
  void app.loadHiddenCount();
  void app.loadAnalysisOptions();
  void keepLoaded(api.analysis_status(), (s) => (status.analysis = s));
  void keepLoaded(api.people_status(), (s) => (status.people = s));
  void w.settings.load();
  void keepLoaded(api.duplicate_status(), (s) => {
    status.duplicates = s;
    if (typeof s?.hidden === 'number') w.duplicatesHidden = s.hidden;
  });
  void filled.then(() => {
    void app.loadFolderInfo();
    void app.loadPeople();
    void filters.loadLists();
    void filters.loadTrips(w.settings.trips);
  });
  void Promise.allSettled([firstReload, folderLoad]).then(() => (w.foldersSettled = true));
  void keepLoaded(api.activity_snapshot(), (s) => w.processing.activity(s));
  stops.push(
    undo.registerRefresh(['user_tags', 'picks'], () => {
      void app.loadPicks();
      void filters.userTagsChanged();
    }),
    undo.registerRefresh(['filter_sets'], () => void filters.loadSets()),
    undo.registerRefresh(['trip_names'], () => void filters.loadTrips()),
    undo.registerRefresh(['photos', 'folders'], () => {
      void app.loadPicks();
      void app.loadHiddenCount();
      void app.refreshQuietly();
      void app.loadFolderInfo();
    }),
  );
  stops.push(...(await subscribeEvents(w, onEvent)));
  // A scan that ended before the events were heard would leave the counts of the first load.
  void app.loadFolderInfo();
  // Notices posted before the page heard the events (a library disk found full at start).
  void keepLoaded(api.current_notices(), (list) => list.forEach((n) => w.notices.post({ key: n.key, kind: n.kind, text: n.text })));
  await undo.load({ undo: () => api.undo(), redo: () => api.redo(), undoState: () => api.undo_state() });
  stops.push(...repeatedWork(w, clock));
  return stops;
}

/** Folder counts while work goes on, folder states now and then, and models asked for again while offline. */
function repeatedWork(w: MainWindow, clock: Clock): Array<() => void> {
  const { app, api, status } = w;
  let busyBefore = false;
  let doneBefore = status.analysis?.done ?? 0;
  const retryOffline = () => {
    if (status.analysis?.offline || status.people?.offline) void reportFailure(api.analysis_retry());
  };
  window.addEventListener('online', retryOffline);
  return [
    clock.every(FOLDER_INFO_MS, () => {
      const a = status.analysis;
      const busy = app.scanning || (a !== null && a.done < a.total);
      // A burst stored between two ticks counts too, though no tick saw it busy.
      const stored = a !== null && a.done !== doneBefore;
      if ((busy || busyBefore || stored) && clock.visible()) void app.loadFolderInfo();
      busyBefore = busy;
      doneBefore = a?.done ?? doneBefore;
    }),
    clock.every(FOLDER_STATES_MS, () => clock.visible() && void app.loadFolderStates()),
    () => window.removeEventListener('online', retryOffline),
    // Models that wait for a network are asked for again when it comes back, and once a minute.
    clock.every(MODELS_RETRY_MS, retryOffline),
  ];
}
