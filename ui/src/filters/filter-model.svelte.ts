// The filters of Browse beyond the view fields: the back end's switches as
// it reports them, the chosen period and recent-days filter, the facet
// counts, and every filter action, each ending in a reload from the top.

import { api as defaultApi, type Api } from '../lib/api/commands';
import type { ActiveFilters, DayGroup, FacetCounts, Folder, PersonInfo, TagCount, UserTagCount, ViewFilter } from '../lib/api/types';
import type { AppModel } from '../app/app-model.svelte';
import { readPreference, writePreference } from '../lib/prefs';
import { newRequestCounter } from '../lib/state/request-counter';
import { keyRange } from './date-keys';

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
  /** What the assistant's search looked for, named on the Found chip. */
  foundLabel = $state<string | null>(null);
  facets = $state<FacetCounts | null>(null);
  sidebarGroups = $state<DayGroup[]>([]);
  userTags = $state<UserTagCount[]>([]);
  /** The user tags have been read at least once (until then no tag counts as gone). */
  userTagsLoaded = $state(false);
  autoTags = $state<TagCount[]>([]);
  locations = $state<{ without: number; undated: number } | null>(null);

  private facetCounter = newRequestCounter();
  private groupsCounter = newRequestCounter();
  private facetTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly app: AppModel,
    private readonly api: Api = defaultApi,
  ) {}

  private takeUserTags(v: UserTagCount[]) {
    this.userTags = v;
    this.userTagsLoaded = true;
  }

  async loadLists(): Promise<void> {
    const quiet = <T>(p: Promise<T>, keep: (v: T) => void) => p.then(keep, () => {});
    await Promise.all([
      quiet(this.api.user_tags(), (v) => this.takeUserTags(v)),
      quiet(this.api.list_tags(), (v) => (this.autoTags = v)),
      quiet(this.api.location_counts(), (v) => (this.locations = v)),
      quiet(this.api.active_filters(), (v) => (this.switches = v)),
    ]);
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
        tripDates: false, tripWindows: [], recentSince: Math.floor(Date.now() / 1000) - recentDays() * 86_400,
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
    this.switches = await this.api.active_filters();
    this.app.pickedFilter = this.switches.utag === 'picked';
  }

  private reload(change: Partial<ViewFilter> = {}): void {
    this.app.setRequested({ ...change, search: anySwitch(this.switches) });
  }

  private async switchTo(send: () => Promise<unknown>, extra: Partial<ViewFilter> = {}): Promise<void> {
    try {
      await send();
      await this.readSwitches();
      this.reload(extra);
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
  setCamera(camera: string | null) {
    return this.switchTo(() => this.api.set_camera_filter({ camera }));
  }
  setUserTag(filter: string | null) {
    return this.switchTo(() => this.api.set_user_tag_filter({ filter }));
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
    this.reload({ order: 'newest', since: range.since, until: range.until });
  }

  setRecent(on: boolean): void {
    this.period = null;
    this.recent = on;
    this.reload({ order: 'newest', since: on ? Math.floor(Date.now() / 1000) - recentDays() * 86_400 : null, until: null });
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
    writePreference('kind', null);
    this.reload({ order: 'newest', folderId: null, kind: null, bounds: null, since: null, until: null });
  }

  /** User tags were given or taken away: the list and, where it names them, the view follow. */
  async userTagsChanged(tag: string | null = null): Promise<void> {
    await this.api.user_tags().then((v) => this.takeUserTags(v), () => {});
    const before = this.switches.utag;
    if (!before) return;
    await this.readSwitches().catch(() => {});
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
