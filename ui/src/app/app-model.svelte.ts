// The state of the main window that every tab shares: the requested filter
// and the view on screen, the picks, the selection, the folders and the
// scanning mark, with the reloads that keep them in step with the back end.

import { api as defaultApi, type Api } from '../lib/api/commands';
import { clearFailure, showFailure } from '../lib/state/error-line';
import type { AnalysisOptions, DayGroup, Folder, FolderInfo, FolderState, PersonInfo, Photo, ViewFilter } from '../lib/api/types';
import { flagPreference, kindPreference, writePreference } from '../lib/prefs';
import { newRequestCounter } from '../lib/state/request-counter';
import { defaultView, sameView } from '../lib/state/view-filter';
import { idsToPick, rangeBetween } from '../browse/picking';

const QUIET_GAP_MS = 1500;
const PEOPLE_FRESH_MS = 4000;

function sameGroups(a: readonly DayGroup[], b: readonly DayGroup[]): boolean {
  return a.length === b.length && a.every((g, i) => g.day === b[i].day && g.count === b[i].count && g.first_index === b[i].first_index);
}

export class AppModel {
  requested = $state<ViewFilter>(defaultView(kindPreference()));
  shown = $state<ViewFilter | null>(null);
  count = $state(0);
  groups = $state<DayGroup[]>([]);
  version = $state(0);
  selected = $state<number | null>(null);
  current = $state<Photo | null>(null);
  /** The index `current` was read at. */
  private currentIndex: number | null = null;
  picks = $state<ReadonlySet<number>>(new Set());
  /** The back end's user-tag switch is on "picked": Browse shows only the picks. */
  pickedFilter = $state(false);
  hiddenCount = $state(0);
  /** Hidden photos are shown in Browse (View, "Show hidden photos"). */
  showHidden = $state(false);
  folders = $state<Folder[] | null>(null);
  foldersTried = $state(false);
  folderInfo = $state<FolderInfo[]>([]);
  folderStates = $state<FolderState[]>([]);
  analysis = $state<AnalysisOptions>({ tags: true, faces: true });
  /** The people of the person filter, as `list_people` last answered. */
  people = $state<PersonInfo[]>([]);
  /** Faces were found that nobody has named yet (known only while nobody is named). */
  facesFound = $state(false);
  private peopleLoadedAt = -Infinity;
  scanning = $state(false);
  scanFolderId = $state<number | null>(null);
  /** A reload has succeeded at least once. */
  viewLoaded = $state(false);
  /** The first reload has finished, well or not (the splash waits for it). */
  viewSettled = $state(false);
  /**
   * The grid has drawn items of the first view, or waited long enough: on a
   * big library the sidebar's lists and counts are asked for after that, not
   * in its way.
   */
  gridFilled = $state(false);
  private filledWaiters: (() => void)[] = [];
  groupByDate = $state(flagPreference('groupByDate'));
  /** Index open in the in-window viewer. */
  viewerIndex = $state<number | null>(null);
  /** The row of the item the viewer was opened on, when the opener had it. */
  viewerOpened = $state<{ index: number; photo: Photo } | null>(null);
  /** Bumped to ask the grid to scroll: the day group to show, or -1 for the top. */
  scrollRequest = $state<{ group: number; n: number }>({ group: 0, n: 0 });
  revealRequest = $state<{ index: number; n: number } | null>(null);

  constructor(private readonly api: Api = defaultApi) {}

  private reloadCounter = newRequestCounter();
  private selectCounter = newRequestCounter();
  private quietRunning = false;
  private deferredReload = false;
  private folderInfoLoading = false;
  private folderInfoAgain = false;

  /** Shows a failure on the error line. */
  error(e: unknown): void {
    showFailure(e);
  }

  clearError(): void {
    clearFailure();
  }

  get viewerOpen(): boolean {
    return this.viewerIndex !== null;
  }

  // ---- the view --------------------------------------------------------

  private async readView(filter: ViewFilter): Promise<{ view: ViewFilter; count: number; groups: DayGroup[] }> {
    const maxId = await this.api.max_photo_id();
    const view = { ...filter, maxId };
    const [count, groups] = await Promise.all([this.api.count_photos(view), this.api.list_day_groups(view)]);
    return { view, count, groups };
  }

  async reloadView(reset = false): Promise<void> {
    const ticket = this.reloadCounter.next();
    const filter = { ...this.requested };
    try {
      const r = await this.readView(filter);
      if (!this.reloadCounter.isCurrent(ticket) || !sameView(filter, this.requested)) return;
      // Read after the reply: a photo clicked while the view was being read stays selected.
      const keep = reset ? null : await this.selectedId();
      if (!this.reloadCounter.isCurrent(ticket) || !sameView(filter, this.requested)) return;
      this.count = r.count;
      this.groups = r.groups;
      this.shown = r.view;
      this.setSelected(null);
      this.version++;
      this.viewLoaded = true;
      this.viewSettled = true;
      if (keep !== null) {
        const selectTicket = this.selectCounter.next();
        const pos = await this.api.photo_position({ id: keep, ...r.view });
        if (typeof pos === 'number' && this.reloadCounter.isCurrent(ticket) && this.selectCounter.isCurrent(selectTicket)) {
          this.setSelected(pos);
        }
      }
      if (reset) this.scrollRequest = { group: -1, n: this.scrollRequest.n + 1 };
      this.onViewReloaded?.(reset);
    } catch (e) {
      this.viewSettled = true;
      this.error(e);
    }
  }

  noteGridFilled(): void {
    if (this.gridFilled) return;
    this.gridFilled = true;
    this.filledWaiters.splice(0).forEach((w) => w());
  }

  /** Settles once the grid is filled, or when there is nothing to fill it with, or after `limitMs`. */
  whenGridFilled(limitMs: number): Promise<void> {
    if (this.gridFilled || this.count === 0) return Promise.resolve();
    return new Promise((resolve) => {
      this.filledWaiters.push(resolve);
      setTimeout(resolve, limitMs);
    });
  }

  /** The id of the selected photo, read from the view on screen when its row has not arrived. */
  private async selectedId(): Promise<number | null> {
    const index = this.selected;
    const view = this.shown;
    if (index === null || !view) return null;
    if (this.current !== null && this.currentIndex === index) return this.current.id;
    const rows = await this.api.list_photos({ offset: index, limit: 1, ...view }).catch(() => []);
    return rows[0]?.id ?? null;
  }

  /** Hook for the viewer-window link, run after every completed reload. */
  onViewReloaded: ((reset: boolean) => void) | null = null;

  /** Whether a silent refresh would run now. */
  canRefreshQuietly(): boolean {
    return !this.quietRunning && this.selected === null && !this.viewerOpen;
  }

  /** Picks up new items without moving the selection or the scroll position. */
  async refreshQuietly(): Promise<boolean> {
    if (!this.canRefreshQuietly()) return false;
    this.quietRunning = true;
    try {
      const filter = { ...this.requested };
      const shownBefore = this.shown;
      const r = await this.readView(filter);
      if (!sameView(filter, this.requested) || this.shown !== shownBefore || this.selected !== null || this.viewerOpen) return false;
      if (sameGroups(r.groups, this.groups)) return false;
      this.count = r.count;
      this.groups = r.groups;
      this.shown = r.view;
      this.version++;
      return true;
    } catch {
      return false;
    } finally {
      setTimeout(() => (this.quietRunning = false), QUIET_GAP_MS);
    }
  }

  /** Reloads now, or when the viewer closes if one is open. */
  reloadWhenViewerCloses(): void {
    if (this.viewerOpen) this.deferredReload = true;
    else void this.reloadView();
  }

  /**
   * Raised by every filter action; `selection` tells a chosen period, trip,
   * kind, folder, recent days, set or clear-all from a switch, so the map
   * knows whether to fit the new points even after the user moved it.
   */
  filterChange = $state({ n: 0, selection: false });
  /** Raised when the located items may have changed without a filter change (a scan ended). */
  pointsVersion = $state(0);

  noteFilterChange(selection: boolean): void {
    this.filterChange = { n: this.filterChange.n + 1, selection };
  }

  setRequested(change: Partial<ViewFilter>): void {
    this.requested = { ...this.requested, ...change };
    this.setSelected(null);
    void this.reloadView(true);
  }

  setGroupByDate(on: boolean): void {
    this.groupByDate = on;
    writePreference('groupByDate', on);
  }

  // ---- selection -------------------------------------------------------

  setSelected(index: number | null): void {
    if (index === this.selected) return;
    this.selected = index;
    const ticket = this.selectCounter.next();
    if (index === null || !this.shown) {
      this.current = null;
      this.currentIndex = null;
      return;
    }
    this.api.list_photos({ offset: index, limit: 1, ...this.shown }).then(
      (rows) => {
        if (!this.selectCounter.isCurrent(ticket)) return;
        this.current = rows[0] ?? null;
        this.currentIndex = index;
      },
      (e) => this.error(e),
    );
  }

  /** A click on a grid cell, with the keys held. */
  async clickCell(index: number, mods: { shift: boolean; toggle: boolean }, photo: Photo | undefined): Promise<void> {
    if (mods.shift) {
      await this.pickRange(rangeBetween(this.selected, index));
      return;
    }
    this.setSelected(index);
    if (!mods.toggle) return;
    // A cell can be clicked before its row has arrived: read that one row.
    const view = this.shown;
    try {
      const id = photo?.id ?? (view ? (await this.api.list_photos({ offset: index, limit: 1, ...view }))[0]?.id : undefined);
      if (id !== undefined) await this.togglePick(id);
    } catch (e) {
      this.error(e);
    }
  }

  // ---- picks -----------------------------------------------------------

  async loadPicks(): Promise<void> {
    try {
      this.picks = new Set(await this.api.pick_ids());
    } catch (e) {
      this.error(e);
    }
  }

  async setPickedFilter(on: boolean): Promise<void> {
    try {
      await this.api.set_user_tag_filter({ filter: on ? 'picked' : null });
      this.pickedFilter = on;
      this.noteFilterChange(false);
      this.setRequested({ search: on });
    } catch (e) {
      this.error(e);
    }
  }

  /** While only the picks are shown, the view follows every pick change. */
  private picksChanged(): void {
    if (this.pickedFilter) void this.reloadView();
  }

  private async pickFailed(e: unknown): Promise<void> {
    this.error(e);
    await this.loadPicks();
  }

  async togglePick(id: number): Promise<void> {
    const picked = !this.picks.has(id);
    const next = new Set(this.picks);
    if (picked) next.add(id);
    else next.delete(id);
    this.picks = next;
    try {
      await this.api.pick_photo({ id, picked });
    } catch (e) {
      await this.pickFailed(e);
    }
    this.picksChanged();
  }

  async pickRange(indices: number[]): Promise<void> {
    const view = this.shown;
    if (!view) return;
    try {
      const ids = await idsToPick(indices, this.picks, (offset, limit) => this.api.list_photos({ offset, limit, ...view }));
      if (ids.length === 0) return;
      this.picks = new Set([...this.picks, ...ids]);
      await this.api.pick_many({ ids });
    } catch (e) {
      await this.pickFailed(e);
    }
    this.picksChanged();
  }

  async pickAll(): Promise<void> {
    if (!this.shown) return;
    try {
      await this.api.pick_all_matching({ ...this.shown });
      await this.loadPicks();
    } catch (e) {
      await this.pickFailed(e);
    }
  }

  async clearPicks(): Promise<void> {
    this.picks = new Set();
    try {
      await this.api.clear_picks();
    } catch (e) {
      await this.pickFailed(e);
    }
    this.picksChanged();
  }

  // ---- folders ---------------------------------------------------------

  /** The library folders; null when they could not be read (the last list stays). */
  async loadFolders(): Promise<Folder[] | null> {
    try {
      this.folders = await this.api.list_folders();
      return this.folders;
    } catch (e) {
      this.error(e);
      return null;
    } finally {
      this.foldersTried = true;
    }
  }

  async loadFolderInfo(): Promise<void> {
    // Never two loads at once; one asked for meanwhile runs after, so a scan's end is not lost.
    if (this.folderInfoLoading) {
      this.folderInfoAgain = true;
      return;
    }
    this.folderInfoLoading = true;
    try {
      do {
        this.folderInfoAgain = false;
        try {
          this.folderInfo = await this.api.list_folder_info();
          await this.loadFolderStates();
        } catch {
          /* the previous list stays */
        }
      } while (this.folderInfoAgain);
    } finally {
      this.folderInfoLoading = false;
    }
  }

  async loadFolderStates(): Promise<void> {
    try {
      this.folderStates = await this.api.folder_states();
    } catch {
      /* the previous states stay */
    }
  }

  async rescanAll(): Promise<void> {
    this.scanning = true;
    try {
      await this.api.start_scan({ folderId: null, full: false });
    } catch (e) {
      this.scanning = false;
      this.error(e);
    }
  }

  async loadHiddenCount(): Promise<void> {
    try {
      this.hiddenCount = await this.api.hidden_count();
    } catch {
      /* ignored */
    }
  }

  async loadAnalysisOptions(): Promise<void> {
    try {
      const o = await this.api.get_analysis_options();
      this.analysis = { tags: o?.tags !== false, faces: o?.faces !== false };
    } catch {
      /* both count as on */
    }
  }

  async setShowHidden(on: boolean): Promise<void> {
    try {
      await this.api.set_show_hidden({ on });
      this.showHidden = on;
      await this.reloadView();
    } catch (e) {
      this.error(e);
    }
  }

  /** Hides or shows again; then the picks, the hidden count and the view follow. */
  async setHidden(ids: number[], hide: boolean): Promise<void> {
    try {
      if (hide) await this.api.hide_photos({ ids });
      else await this.api.unhide_photos({ ids });
      // Hiding takes a photo off Picked. Only those ids leave the local set, so a
      // pick made while the reply travelled stays.
      if (hide && ids.some((id) => this.picks.has(id))) {
        const gone = new Set(ids);
        this.picks = new Set([...this.picks].filter((id) => !gone.has(id)));
      }
    } catch (e) {
      this.error(e);
      await this.loadPicks();
    }
    await this.loadHiddenCount();
    await this.reloadView();
  }

  /** Raised whenever user tags were given or taken away here, so every list of them reloads. */
  tagsVersion = $state(0);

  /** User tags changed: the lists reload and the picked filter may follow. */
  tagsChanged(): void {
    this.tagsVersion++;
    this.picksChanged();
  }

  /** The panel hid or showed a photo: Browse reloads. */
  hiddenChanged(): void {
    void this.loadHiddenCount();
    void this.reloadView();
  }

  async pickIds(ids: number[]): Promise<void> {
    const add = ids.filter((id) => !this.picks.has(id));
    if (add.length === 0) return;
    this.picks = new Set([...this.picks, ...add]);
    try {
      await this.api.pick_many({ ids: add });
    } catch (e) {
      await this.pickFailed(e);
    }
    this.picksChanged();
  }

  async unpickIds(ids: number[]): Promise<void> {
    const next = new Set(this.picks);
    for (const id of ids) next.delete(id);
    this.picks = next;
    try {
      for (const id of ids) await this.api.pick_photo({ id, picked: false });
    } catch (e) {
      await this.pickFailed(e);
    }
    this.picksChanged();
  }

  async loadPeople(): Promise<void> {
    this.peopleLoadedAt = Date.now();
    try {
      this.people = await this.api.list_people();
      // Nobody named: whether there are faces to name at all.
      if (this.people.length === 0) {
        const o = await this.api.face_overview();
        this.facesFound = o.groups + o.unsorted > 0;
      }
    } catch {
      /* the previous list stays */
    }
  }

  /** A people status arrived: reload the list unless it is fresh. */
  reloadPeopleSoon(): void {
    if (Date.now() - this.peopleLoadedAt >= PEOPLE_FRESH_MS) void this.loadPeople();
  }

  reveal(index: number): void {
    this.revealRequest = { index, n: (this.revealRequest?.n ?? 0) + 1 };
  }

  // ---- viewer ----------------------------------------------------------

  openInWindow(index: number, photo?: Photo): void {
    this.viewerOpened = photo ? { index, photo } : null;
    this.viewerIndex = index;
  }

  closeViewer(): void {
    if (this.viewerIndex === null) return;
    const at = this.viewerIndex;
    this.viewerIndex = null;
    this.setSelected(at);
    this.reveal(at);
    if (this.deferredReload) {
      this.deferredReload = false;
      void this.reloadView();
    }
  }
}
