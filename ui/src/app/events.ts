// The back end's events as the main window handles them: statuses kept,
// lists reloaded, silent refreshes of the view, the first-run flow and the
// viewer window told. Resolves with what stops it all.

import type { onEvent as OnEvent } from '../lib/api/bus';
import { defaultView } from '../lib/state/view-filter';
import type { MainWindow } from './main-window.svelte';

export const QUIET_RETRY_MS = 3000;
export const TRIPS_QUIET_MS = 3000;

/** Raises `fn` once things have been quiet for `ms`; a new call starts the wait again. */
function debounced(ms: number, fn: () => void): { poke: () => void; stop: () => void } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    poke: () => {
      stop();
      timer = setTimeout(() => {
        timer = null;
        fn();
      }, ms);
    },
    stop,
  };
}

/** "show-frame": the saved frame, selected and scrolled to in Browse, with every filter cleared if need be. */
export async function showFrame(w: MainWindow, id: number): Promise<void> {
  const { app, api } = w;
  w.nav.show('browse');
  window.focus();
  const find = async () => (app.shown ? api.photo_position({ id, ...app.shown }) : null);
  let pos = await find().catch(() => null);
  if (pos === null) {
    app.requested = defaultView(null);
    await app.reloadView(true);
    pos = await find().catch(() => null);
  }
  if (typeof pos === 'number') {
    app.setSelected(pos);
    app.reveal(pos);
  }
}

export async function subscribeEvents(w: MainWindow, onEvent: typeof OnEvent): Promise<Array<() => void>> {
  const { app, status, filters, flow, link, undo, processing } = w;
  const offs: Array<() => void> = [];
  // Copies newly marked as duplicates leave the view: refresh once that is possible.
  const duplicates = debounced(QUIET_RETRY_MS, () => {
    if (app.canRefreshQuietly()) void app.refreshQuietly();
    else duplicates.poke();
  });
  // Trips follow the places analysis finds, once it has been quiet for a while.
  const trips = debounced(TRIPS_QUIET_MS, () => void filters.loadTrips());
  offs.push(duplicates.stop, trips.stop);
  const on: typeof OnEvent = async (name, fn) => {
    const off = await onEvent(name, fn);
    offs.push(off);
    return off;
  };
  await on('activity', (p) => processing.activity(p));
  await on('notice', (p) => p && w.notices.post({ key: p.key, kind: p.kind, text: p.text }));
  await on('notice-clear', (p) => p && w.notices.clear(p.key));
  await on('analysis-status', (p) => {
    status.analysis = p;
    trips.poke();
  });
  await on('people-status', (p) => {
    status.people = p;
    app.reloadPeopleSoon();
  });
  await on('duplicate-status', (p) => {
    status.duplicates = p;
    const hidden = p?.hidden;
    if (typeof hidden === 'number' && hidden !== w.duplicatesHidden) {
      w.duplicatesHidden = hidden;
      duplicates.poke();
    }
  });
  await on('scan-progress', (p) => {
    app.scanning = true;
    app.scanFolderId = p?.folder_id ?? null;
    // A video found by the scan has no poster yet: it comes with the analysis's own report.
    const latest = p?.latest && p.latest.kind !== 'video' ? p.latest : null;
    if (latest) {
      flow.offerLatest(latest);
      processing.offer(latest);
    }
    if (w.quietAllowed()) void app.refreshQuietly();
  });
  await on('analysis-latest', (p) => {
    flow.offerLatest(p);
    processing.offer(p);
    if (w.quietAllowed()) void app.refreshQuietly();
  });
  await on('scan-done', (p) => {
    app.scanning = false;
    app.scanFolderId = null;
    void app.loadFolderInfo();
    void app.loadPeople();
    void filters.loadLists();
    void filters.loadTrips();
    app.reloadWhenViewerCloses();
    app.pointsVersion++;
    void app.loadFolderStates();
    void flow.onScanDone(p?.found ?? 0);
  });
  await on('frame-saved', () => app.reloadWhenViewerCloses());
  await on('show-frame', (p) => typeof p?.id === 'number' && void showFrame(w, p.id));
  await on('scan-error', (p) => {
    if (!p?.message) return;
    app.error(p.message);
    flow.addProblem(p.message);
    void app.loadFolderStates();
  });
  await on('viewer-ready', () => link.onReady());
  await on('viewer-closed', () => link.unlink());
  await on('viewer-picked', () => void app.loadPicks());
  await on('viewer-moved', (p) => link.onMoved(p));
  await on('undo-event', (p) => undo.onUndoEvent(p));
  return offs;
}
