// The filters of Browse beyond the view fields: the back end's switches as
// it reports them, the chosen period and recent-days filter, the facet
// counts, and every filter action, each ending in a reload from the top.

import { api as defaultApi, type Api } from '../lib/api/commands';
import type { ActiveFilters, DayGroup, FacetCounts, FilterSet, Folder, OpenSource, PersonInfo, ShareCounts, TagCount, UserTagCount, ViewFilter } from '../lib/api/types';
import type { AppModel } from '../app/app-model.svelte';
import { readPreference, writePreference } from '../lib/prefs';
import { keepLoaded } from '../lib/state/error-line';
import { newRequestCounter } from '../lib/state/request-counter';
import { folderLabel } from '../lib/text/path';
import { cameraLabel, type FilterState } from './chips';
import { keyRange } from './date-keys';
import { activeSet, setView } from './filter-sets';
import type { TripPrefs } from '../settings/settings-rules';
import { destinationSummary, longestStops, readStops, readTrips, tripChipName, type TripRow } from './trip-rules';
import { userLanguages } from '../lib/lang';

export const NO_SWITCHES: ActiveFilters = { tag: null, person: null, camera: null, utag: null, missing: null, share: null, find: false };
export const FACET_DELAY_MS = 120;

export function recentDays(): number {
  const v = readPreference<unknown>('recentDays', 30);
  return typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= 3650 ? v : 30;
}

export function anySwitch(s: ActiveFilters): boolean {
  return !!(s.tag || s.person !== null || s.camera || s.utag || s.missing || s.share || s.find);
}

export class FilterModel {
  switches = $state<ActiveFilters>(NO_SWITCHES);
  period = $state<string | null>(null);
  recent = $state(false);
  /** The length of the recent filter, from the preference "recentDays". */
  days = $state(recentDays());
  /** What the assistant's search looked for, named on the Found chip. */
  foundLabel = $state<string | null>(null);
  facets = $state<FacetCounts | null>(null);
  sidebarGroups = $state<DayGroup[]>([]);
  userTags = $state<UserTagCount[]>([]);
  /** The user tags have been read at least once (until then no tag counts as gone). */
  userTagsLoaded = $state(false);
  autoTags = $state<TagCount[]>([]);
  locations = $state<{ without: number; undated: number } | null>(null);
  sets = $state<FilterSet[]>([]);
  /** Home is set and confirmed, so trips can be looked for. */
  tripsReady = $state(false);
  /** The trips found, or null before the first answer. */
  trips = $state<TripRow[] | null>(null);
  /** The sync folder, or null while none is set. */
  syncFolder = $state<string | null>(null);
  /** The sharing counts, read while a sync folder is set. */
  shareCounts = $state<ShareCounts | null>(null);
  /** The `since` of the chosen trip. */
  trip = $state<number | null>(null);
  /** The first open import source, whose new items Browse can show before they are imported. */
  pending = $state<OpenSource | null>(null);
  /** Where each trip went, by its `since`, once known. */
  summaries = $state<Record<number, string>>({});

  private facetCounter = newRequestCounter();
  private groupsCounter = newRequestCounter();
  private facetTimer: ReturnType<typeof setTimeout> | null = null;
  private tripsCounter = newRequestCounter();
  private tripPrefs: TripPrefs | null = null;

  constructor(
    private readonly app: AppModel,
    private readonly api: Api = defaultApi,
  ) {}

  private takeUserTags(v: UserTagCount[]) {
    this.userTags = v;
    this.userTagsLoaded = true;
  }

  async loadLists(): Promise<void> {
    await Promise.all([
      keepLoaded(this.api.user_tags(), (v) => this.takeUserTags(v)),
      keepLoaded(this.api.list_tags(), (v) => (this.autoTags = v)),
      keepLoaded(this.api.location_counts(), (v) => (this.locations = v)),
      keepLoaded(this.api.active_filters(), (v) => (this.switches = v)),
      this.loadSets(),
      this.loadShare(),
    ]);
  }

  /** The sync folder and, with one, how many items are new or private. */
  async loadShare(): Promise<void> {
    try {
      const folder = await this.api.get_master_folder();
      this.shareCounts = folder ? await this.api.share_counts() : null;
      this.syncFolder = folder;
    } catch {
      /* the section stays as it was */
    }
  }

  /** A photo was made private or shared again: the switches, the counts and the view follow. */
  async shareChanged(): Promise<void> {
    await this.rereadSwitches();
    await Promise.all([this.loadShare(), this.app.reloadView()]);
  }

  async loadSets(): Promise<void> {
    await keepLoaded(this.api.list_filter_sets(), (v) => (this.sets = v));
  }

  /** What the chips, the filter names and the empty text are made of. */
  chipState(): FilterState {
    const app = this.app;
    return {
      switches: this.switches, view: app.requested, period: this.period, recent: this.recent, recentDays: this.days,
      personName: (id) => app.people.find((p) => p.id === id)?.name ?? null,
      pendingImport: app.requested.folderId !== null && app.requested.folderId === this.pending?.id,
      folderName: (id) => {
        if (id === this.pending?.id) return 'Pending import';
        const folder = app.folders?.find((x) => x.id === id);
        return folder ? folderLabel(folder.path, (app.folders ?? []).map((x) => x.path)) : null;
      },
      cameraName: cameraLabel,
      foundLabel: this.foundLabel,
      tripName: this.trip === null ? null : (this.chosenTrip() ? tripChipName(this.chosenTrip() as TripRow) : 'unknown'),
    };
  }

  /** The trip settings the trips were listed with. */
  tripSettings(): TripPrefs | null {
    return this.tripPrefs;
  }

  chosenTrip(): TripRow | null {
    return this.trips?.find((t) => t.since === this.trip) ?? null;
  }

  /** The trips for the home and lengths in `prefs`; a change of those forgets the chosen trip. */
  async loadTrips(next?: TripPrefs): Promise<void> {
    const before = this.tripPrefs;
    const prefs = next ?? before;
    if (!prefs) return;
    this.tripPrefs = prefs;
    if (before && JSON.stringify(before) !== JSON.stringify(prefs) && this.trip !== null) this.setTrip(null);
    const n = this.tripsCounter.next();
    this.tripsReady = prefs.confirmed && prefs.home !== null;
    if (!prefs.confirmed || prefs.home === null) {
      this.trips = null;
      return;
    }
    try {
      const list = readTrips(await this.api.list_trips({ homeLat: prefs.home.lat, homeLon: prefs.home.lon, radiusKm: prefs.radiusKm, minNights: prefs.minNights }));
      if (!this.tripsCounter.isCurrent(n)) return;
      if (JSON.stringify(list) !== JSON.stringify(this.trips)) {
        this.trips = list;
        this.summaries = {};
      }
    } catch {
      // A failed list keeps the trips shown before.
    }
  }

  private summaryRun = 0;

  /** Works out where the shown trips went, one place at a time; a newer list stops an older run. */
  async summarise(shown: readonly TripRow[]): Promise<void> {
    const run = ++this.summaryRun;
    const home = this.tripPrefs?.home;
    const prefs = this.tripPrefs;
    if (!home || !prefs) return;
    for (const t of shown) {
      if (run !== this.summaryRun) return;
      if (t.since in this.summaries) continue;
      let stops;
      try {
        stops = longestStops(readStops(await this.api.trip_route({
          since: t.since, until: t.until, homeLat: home.lat, homeLon: home.lon, radiusKm: prefs.radiusKm, stopKm: prefs.stopKm,
        })));
      } catch {
        // A trip whose route cannot be read is summed up as nothing, until the trips change.
        stops = null;
      }
      const named: { place: string; days: number }[] = [];
      let complete = true;
      for (const s of stops ?? []) {
        if (run !== this.summaryRun) return;
        try {
          const place = await this.api.place_for({ lat: s.lat, lon: s.lon, lang: userLanguages(), background: true });
          named.push({ place: place?.locality ?? '', days: s.days });
        } catch {
          complete = false;
          break;
        }
      }
      if (run !== this.summaryRun) return;
      if (complete) this.summaries = { ...this.summaries, [t.since]: destinationSummary(named) };
    }
  }

  /** Chooses a trip, oldest first; the chosen one (or none) clears it. */
  setTrip(t: TripRow | null): void {
    if (t === null || t.since === this.trip) {
      this.trip = null;
      this.reload({ order: 'newest', since: null, until: null });
      return;
    }
    this.period = null;
    this.recent = false;
    this.trip = t.since;
    this.reload({ order: 'oldest', since: t.since, until: t.until });
  }

  async renameTrip(t: TripRow, name: string): Promise<void> {
    try {
      await this.api.rename_trip({ since: t.since, until: t.until, name });
    } catch (e) {
      this.app.error(e);
    }
    await this.loadTrips();
  }

  /** The saved set the shown filters match, or null. */
  activeSet(): FilterSet | null {
    return activeSet(this.sets, {
      switches: this.switches, view: this.app.requested, period: this.period, trip: this.trip, recent: this.recent, recentDays: this.days,
    });
  }

  /** Shows what a saved set picks; the set already shown clears every filter instead. */
  async applySet(set: FilterSet): Promise<void> {
    if (this.activeSet()?.id === set.id) return this.clearAll();
    const f = set.filter;
    try {
      await Promise.all([
        this.api.set_tag_filter({ tag: f.tag }),
        this.api.set_person_filter({ person: f.person }),
        this.api.set_camera_filter({ camera: f.camera }),
        this.api.set_user_tag_filter({ filter: f.utag }),
        this.api.set_missing_filter({ kind: null }),
        this.api.set_share_filter({ kind: null }),
        this.api.search_photos({ text: '' }),
      ]);
      await this.readSwitches();
    } catch (e) {
      this.app.error(e);
    }
    this.foundLabel = null;
    this.period = null;
    this.trip = null;
    this.recent = f.recent_days !== null && f.recent_days === this.days;
    writePreference('kind', f.kind);
    this.reload(setView(set, Math.floor(Date.now() / 1000)));
  }

  /** Facet counts, 120 ms after the last change; only the latest reply is kept. */
  facetsSoon(): void {
    if (this.facetTimer !== null) clearTimeout(this.facetTimer);
    this.facetTimer = setTimeout(() => {
      this.facetTimer = null;
      void this.loadFacets();
    }, FACET_DELAY_MS);
  }

  stop(): void {
    if (this.facetTimer !== null) clearTimeout(this.facetTimer);
  }

  private async loadFacets(): Promise<void> {
    const n = this.facetCounter.next();
    const r = this.app.requested;
    const s = this.switches;
    try {
      const facets = await this.api.facet_counts({
        folderId: r.folderId, kind: r.kind, bounds: r.bounds, maxId: this.app.shown?.maxId ?? null,
        since: r.since, until: r.until, tag: s.tag, person: s.person, camera: s.camera, utag: s.utag,
        tripDates: this.trip !== null, tripWindows: (this.trips ?? []).map((t) => [t.since, t.until]), recentSince: Math.floor(Date.now() / 1000) - this.days * 86_400,
        missing: s.missing, share: s.share,
      });
      if (this.facetCounter.isCurrent(n)) this.facets = facets;
    } catch {
      /* the counts stay as they were */
    }
  }

  /** The day groups of the date tree: without the date range, so every date stays reachable. */
  async loadSidebarGroups(): Promise<void> {
    const n = this.groupsCounter.next();
    if (this.period === null && !this.recent) {
      this.sidebarGroups = this.app.groups;
      return;
    }
    try {
      const groups = await this.api.list_day_groups({ ...this.app.requested, since: null, until: null });
      if (this.groupsCounter.isCurrent(n)) this.sidebarGroups = groups;
    } catch {
      /* kept */
    }
  }

  private async readSwitches(): Promise<void> {
    this.takeSwitches(await this.api.active_filters());
  }

  /** After a change made elsewhere: without an answer the switches stay as they were. */
  private rereadSwitches(): Promise<void> {
    return keepLoaded(this.api.active_filters(), (v) => this.takeSwitches(v));
  }

  private takeSwitches(v: ActiveFilters): void {
    this.switches = v;
    this.app.pickedFilter = v.utag === 'picked';
  }

  /** Shows the view with the change; `selection` is false only for a switch (see `noteFilterChange`). */
  private reload(change: Partial<ViewFilter> = {}, selection = true): void {
    this.app.noteFilterChange(selection);
    this.app.setRequested({ ...change, search: anySwitch(this.switches) });
  }

  private async switchTo(send: () => Promise<unknown>, extra: Partial<ViewFilter> = {}): Promise<void> {
    try {
      await send();
      await this.readSwitches();
      this.reload(extra, false);
    } catch (e) {
      this.app.error(e);
    }
  }

  setTag(tag: string | null) {
    return this.switchTo(() => this.api.set_tag_filter({ tag }));
  }
  setPerson(person: number | null) {
    return this.switchTo(() => this.api.set_person_filter({ person }));
  }
  /**
   * The people changed: a person filter is set again, since the items it shows
   * were worked out when it was set; a person no longer listed is let go.
   */
  reapplyPerson(): Promise<void> {
    const id = this.switches.person;
    if (id === null) return Promise.resolve();
    return this.setPerson(this.app.people.some((p) => p.id === id) ? id : null);
  }
  setCamera(camera: string | null) {
    return this.switchTo(() => this.api.set_camera_filter({ camera }));
  }
  setUserTag(filter: string | null) {
    return this.switchTo(() => this.api.set_user_tag_filter({ filter }));
  }
  async setShare(kind: 'new' | 'private' | null) {
    await this.switchTo(() => this.api.set_share_filter({ kind }));
    await this.loadShare();
  }
  setMissing(kind: string | null) {
    // Items without a location cannot lie in a map area.
    return this.switchTo(() => this.api.set_missing_filter({ kind }), kind ? { bounds: null } : {});
  }
  clearFind() {
    this.foundLabel = null;
    return this.switchTo(() => this.api.search_photos({ text: '' }));
  }
  /** The back end shows a search's hits; Browse follows with the Found chip. */
  showFound(label: string) {
    this.foundLabel = label;
    return this.switchTo(async () => {});
  }

  setPeriod(key: string | null): void {
    if (key === null || key === this.period) {
      this.period = null;
      this.reload({ order: 'newest', since: null, until: null });
      return;
    }
    const range = keyRange(key);
    if (!range) return;
    this.period = key;
    this.recent = false;
    this.trip = null;
    this.reload({ order: 'newest', since: range.since, until: range.until });
  }

  setRecent(on: boolean): void {
    this.period = null;
    this.trip = null;
    this.recent = on;
    this.reload({ order: 'newest', since: on ? Math.floor(Date.now() / 1000) - this.days * 86_400 : null, until: null });
  }

  /** The preference "recentDays" changed: an active recent filter counts back anew, and the counts follow. */
  recentDaysChanged(): void {
    this.days = recentDays();
    if (this.recent) this.setRecent(true);
    else this.facetsSoon();
  }

  setKind(kind: ViewFilter['kind']): void {
    writePreference('kind', kind);
    this.reload({ kind });
  }

  setFolder(folderId: number | null): void {
    this.reload({ folderId });
  }

  async clearAll(): Promise<void> {
    try {
      await Promise.all([
        this.api.set_tag_filter({ tag: null }),
        this.api.set_person_filter({ person: null }),
        this.api.set_camera_filter({ camera: null }),
        this.api.set_missing_filter({ kind: null }),
        this.api.set_share_filter({ kind: null }),
        this.api.set_user_tag_filter({ filter: null }),
        this.api.search_photos({ text: '' }),
      ]);
      await this.readSwitches();
    } catch (e) {
      this.app.error(e);
    }
    this.period = null;
    this.recent = false;
    this.trip = null;
    writePreference('kind', null);
    this.reload({ order: 'newest', folderId: null, kind: null, bounds: null, since: null, until: null });
  }

  /** User tags were given or taken away: the list and, where it names them, the view follow. */
  async userTagsChanged(tag: string | null = null): Promise<void> {
    await keepLoaded(this.api.user_tags(), (v) => this.takeUserTags(v));
    const before = this.switches.utag;
    if (!before) return;
    await this.rereadSwitches();
    const after = this.switches.utag;
    if (after !== before || tag === null || (after ?? '').toLowerCase() === `tag:${tag}`.toLowerCase()) void this.app.reloadView();
  }
}

export interface ChipNames {
  people: readonly PersonInfo[];
  folders: readonly Folder[] | null;
  folderLabel: (id: number) => string | null;
  cameraLabel: (camera: string) => string;
}
