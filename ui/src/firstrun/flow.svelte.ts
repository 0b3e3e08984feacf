// The first-run flow and the folder step of adding folders: a state machine
// of the main window that lays modal steps over it.

import { api as defaultApi, type Api } from '../lib/api/commands';
import { onEvent as defaultOnEvent } from '../lib/api/bus';
import type { AnalysisOptions, LoadProgress } from '../lib/api/types';
import { shell } from '../lib/shell';
import { keepLoaded } from '../lib/state/error-line';
import { libraryWorkLeft } from '../app/activity';
import type { AppModel } from '../app/app-model.svelte';
import type { StatusModel } from '../app/status.svelte';
import { chooseByHand, pathsToAdd, shownRows, withCount, withFound, withMore, type SuggestionRow } from './suggestions';
import { folderLabel } from '../lib/text/path';
import { countText } from '../lib/text/count';

export type FirstRunState =
  | 'off'
  | 'intro0'
  | 'intro1'
  | 'intro2'
  | 'welcome'
  | 'options'
  | 'scanning'
  | 'analysing'
  | 'background'
  | 'allset';

export interface Summary {
  photos: number;
  videos: number;
  folders: Array<{ label: string; count: string }>;
  folderCount: number;
  tookMs: number;
  faces: boolean;
  problems: string[];
}

const POLL_MS = 1000;

export interface FlowDeps {
  api: Api;
  onEvent: typeof defaultOnEvent;
  chooseFolder: () => Promise<string | null>;
  pollMs: number;
}
const SETTLE_MS = 300;

function idOf(item: unknown): number | null {
  const id = typeof item === 'object' && item !== null ? (item as { id?: unknown }).id : null;
  return typeof id === 'number' ? id : null;
}

export class FirstRunFlow {
  state = $state<FirstRunState>('off');
  adding = $state(false);
  rows = $state<SuggestionRow[]>([]);
  searching = $state(false);
  looking = $state('');
  moreUsed = $state(false);
  photosLibrary = $state(false);
  handNote = $state<string | null>(null);
  choices = $state<AnalysisOptions>({ tags: true, faces: true });
  progress = $state<LoadProgress | null>(null);
  problems = $state<string[]>([]);
  summary = $state<Summary | null>(null);
  analysingDone = $state(false);
  /** Fed with the latest items while scanning and analysing. */
  latest = $state<unknown[]>([]);

  private wasAdding = false;
  private newFolderIds: number[] = [];
  private startedAt = 0;
  private unsubscribe: Array<() => void> = [];
  private held: Array<() => void> | null = null;
  private scanCall: Promise<unknown> | null = null;
  private poll: ReturnType<typeof setInterval> | null = null;
  private ending = false;

  constructor(
    private readonly app: AppModel,
    private readonly status: StatusModel,
    private readonly deps: FlowDeps = {
      api: defaultApi,
      onEvent: defaultOnEvent,
      chooseFolder: () => shell().chooseFolder(),
      pollMs: POLL_MS,
    },
  ) {}

  get active(): boolean {
    return this.state !== 'off';
  }

  /** The analyses as switched on now. */
  get analysis(): AnalysisOptions {
    return this.app.analysis;
  }

  libraryPaths(): string[] {
    return (this.app.folders ?? []).map((f) => f.path);
  }

  shown(): SuggestionRow[] {
    return shownRows(this.rows, this.adding, this.libraryPaths());
  }

  toAdd(): string[] {
    return pathsToAdd(this.rows, this.adding, this.libraryPaths());
  }

  // ---- the folder step -----------------------------------------------

  async startFolderStep(adding: boolean): Promise<void> {
    this.stopListening();
    this.adding = adding;
    this.rows = [];
    this.handNote = null;
    this.searching = true;
    this.looking = '';
    this.moreUsed = false;
    this.state = adding ? 'welcome' : 'intro0';
    this.choices = { ...this.app.analysis };
    this.held = [];
    const hold = (fn: () => void) => (this.held ? this.held.push(fn) : fn());
    this.unsubscribe = await Promise.all([
      this.deps.onEvent('suggestion-count', (c) => hold(() => (this.rows = withCount(this.rows, c)))),
      this.deps.onEvent('suggestion-found', (s) => hold(() => (this.rows = withFound(this.rows, s, this.adding)))),
      this.deps.onEvent('suggestion-looking', (place) => (this.looking = typeof place === 'string' ? place : '')),
      this.deps.onEvent('suggestions-done', () => (this.searching = false)),
    ]);
    void keepLoaded(this.deps.api.photos_library_available(), (v) => (this.photosLibrary = v === true));
    try {
      const list = await this.deps.api.suggest_folders();
      this.rows = withMore([], list ?? [], adding);
    } catch (e) {
      this.app.error(e);
      this.searching = false;
    }
    const held = this.held ?? [];
    this.held = null;
    held.forEach((fn) => fn());
  }

  async lookForMore(): Promise<void> {
    this.moreUsed = true;
    this.searching = true;
    try {
      this.rows = withMore(this.rows, (await this.deps.api.suggest_more()) ?? [], this.adding);
    } catch (e) {
      this.app.error(e);
      this.searching = false;
    }
  }

  async chooseFolder(): Promise<void> {
    let path: string | null;
    try {
      path = await this.deps.chooseFolder();
    } catch (e) {
      this.app.error(e);
      return;
    }
    if (!path) return;
    const r = chooseByHand(this.rows, path, this.libraryPaths());
    this.rows = r.rows;
    this.handNote = r.note;
  }

  toggle(path: string, ticked: boolean): void {
    this.rows = this.rows.map((r) => (r.path === path ? { ...r, ticked } : r));
  }

  private stopListening(): void {
    this.unsubscribe.forEach((off) => off());
    this.unsubscribe = [];
  }

  /** Skip, cancel, or closing the last step. */
  end(): void {
    this.stopListening();
    this.stopPolling();
    this.state = 'off';
    this.adding = false;
  }

  finishIntoBrowse(): void {
    this.end();
    void this.app.reloadView(true);
  }

  async startWithChoices(): Promise<void> {
    const before = { ...this.app.analysis };
    this.app.analysis = { ...this.choices };
    try {
      await this.deps.api.set_analysis_options({ tags: this.choices.tags, faces: this.choices.faces });
    } catch (e) {
      this.app.analysis = before;
      this.app.error(e);
    }
    await this.startFirstScan(this.toAdd());
  }

  // ---- scanning and analysing ----------------------------------------

  async startFirstScan(paths: string[]): Promise<void> {
    this.stopListening();
    this.wasAdding = this.adding;
    this.adding = false;
    this.app.clearError();
    this.progress = null;
    this.newFolderIds = [];
    this.problems = [];
    this.summary = null;
    this.analysingDone = false;
    this.latest = [];
    this.ending = false;
    this.startedAt = Date.now();
    this.app.scanning = true;
    this.state = 'scanning';
    this.startPolling();
    const call = this.deps.api.scan_folders({ paths });
    this.scanCall = call;
    try {
      const r = await call;
      this.newFolderIds = r?.folder_ids ?? [];
      await this.app.loadFolders();
    } catch (e) {
      this.app.error(e);
      this.stopPolling();
      this.app.scanning = false;
      this.state = 'off';
      void this.app.reloadView(true);
    }
  }

  addProblem(message: string): void {
    if (this.active && !this.problems.includes(message)) this.problems = [...this.problems, message];
  }

  /** The same item comes from the scan and again from the analysis: it is kept once, as the newest. */
  offerLatest(item: unknown): void {
    if (this.state !== 'scanning' && this.state !== 'analysing') return;
    const id = idOf(item);
    this.latest = [item, ...this.latest.filter((x) => id === null || idOf(x) !== id)].slice(0, 30);
  }

  async onScanDone(found: number): Promise<void> {
    if (this.state !== 'scanning') return;
    // Its failure has been shown where it was sent.
    if (this.scanCall) await Promise.allSettled([this.scanCall]);
    await this.app.loadFolderInfo();
    const p = await this.readProgress();
    // The user may have closed the step meanwhile: the work then goes on unseen.
    if (this.state !== 'scanning') return;
    const toAnalyse = p ? p.photos + p.pending : 0;
    if (this.wasAdding && found === 0) {
      this.finishIntoBrowse();
      return;
    }
    if (found === 0 || toAnalyse === 0) {
      await this.settle();
      if (this.state === 'scanning') await this.makeSummary();
      return;
    }
    this.state = 'analysing';
  }

  private async settle(): Promise<void> {
    for (;;) {
      const p = await this.readProgress();
      if (!p || (p.pending === 0 && p.pending_videos === 0)) return;
      await new Promise((r) => setTimeout(r, SETTLE_MS));
    }
  }

  private async readProgress(): Promise<LoadProgress | null> {
    if (this.newFolderIds.length === 0) return null;
    try {
      this.progress = await this.deps.api.load_progress({ folderIds: this.newFolderIds });
    } catch {
      /* keep the last reading */
    }
    return this.progress;
  }

  private startPolling(): void {
    this.stopPolling();
    this.poll = setInterval(() => void this.tick(), this.deps.pollMs);
  }

  private stopPolling(): void {
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
  }

  private async tick(): Promise<void> {
    if (this.state !== 'scanning' && this.state !== 'analysing') {
      this.stopPolling();
      return;
    }
    const before = this.progress?.shown;
    const p = await this.readProgress();
    // The grid behind the step fills in as the rows are stored.
    if (p && p.shown !== before) void this.app.refreshQuietly();
    await this.checkDone();
  }

  private analysisComplete(): boolean {
    const p = this.progress;
    if (!p) return false;
    const seen = p.shown + p.pending + p.pending_videos;
    // A switched-on analysis whose models work holds the end until it has
    // caught up. Models that are still downloading, wait for a network or
    // failed hold nothing: the summary says where they are, and they carry
    // on in the background.
    const holds = (on: boolean, s: { models?: unknown; error?: unknown } | null, caughtUp: boolean) =>
      on && s !== null && s.models === 'ready' && !s.error && !caughtUp;
    if (holds(this.app.analysis.tags, this.status.analysis, p.tagged >= seen)) return false;
    if (holds(this.app.analysis.faces, this.status.people, p.scanned >= seen)) return false;
    return p.hashed >= p.photos + p.pending && p.pending === 0 && p.pending_videos === 0 && !libraryWorkLeft(this.status.activity);
  }

  private async checkDone(): Promise<void> {
    if (this.state !== 'analysing' || this.ending || !this.analysisComplete()) return;
    this.ending = true;
    this.analysingDone = true;
    await this.makeSummary();
  }

  async makeSummary(): Promise<void> {
    await this.app.loadFolderInfo();
    let photos = 0;
    let videos = 0;
    const newPaths = this.app.folderInfo.filter((f) => this.newFolderIds.includes(f.id)).map((f) => f.path);
    const rows: Summary['folders'] = [];
    for (const id of this.newFolderIds) {
      const info = this.app.folderInfo.find((f) => f.id === id);
      try {
        const [p, v] = await Promise.all([
          this.deps.api.count_photos({ folderId: id, kind: 'photo' }),
          this.deps.api.count_photos({ folderId: id, kind: 'video' }),
        ]);
        photos += p;
        videos += v;
        if (info) rows.push({ label: folderLabel(info.path, newPaths), count: countText(p + v, 'item') });
      } catch {
        /* a folder that cannot be counted is left out */
      }
    }
    let faces = false;
    try {
      const o = await this.deps.api.face_overview();
      faces = (o?.groups ?? 0) + (o?.people ?? 0) > 0;
    } catch {
      /* no people box */
    }
    this.summary = {
      photos,
      videos,
      folders: photos + videos > 0 ? rows : [],
      folderCount: this.newFolderIds.length,
      tookMs: Date.now() - this.startedAt,
      faces,
      problems: this.problems,
    };
    this.stopPolling();
    // Everything is stored: the grid behind the summary shows all of it.
    await this.app.reloadView();
    this.state = 'allset';
  }

  /** "Close" on the progress step: the work goes on in the background. */
  toBackground(): void {
    this.latest = [];
    this.stopPolling();
    this.state = 'background';
    void this.app.reloadView(true);
  }
}
