// The mosaic tool's state and commands: the design document kept by the back
// end with its undo, the source photo and the part of it used, quick drafts
// that follow the settings once asked for, the final build with its progress
// (also one started before the window opened), and saving. Failures show on
// the tool's status line.

import type { Api } from '../../lib/api/commands';
import { failureText } from '../../lib/api/call';
import type { EventPayloads } from '../../lib/api/contract';
import type { BuiltInfo, DraftResult, MosaicProgress, Photo, ViewFilter } from '../../lib/api/types';
import { newRequestCounter } from '../../lib/state/request-counter';
import { panned, picturePlace, type View } from '../edit/frame';
import type { SaveChoice } from '../save/save-rules';
import { Later } from '../later';
import { ToolUndo } from '../tool-undo.svelte';
import type { Source } from '../working-on';
import {
  builtIsCurrent, defaultDoc, draftArgs, pictureSize, readDoc, sourceArg,
  type Job, type MosaicDoc, type SourceArg,
} from './mosaic-doc';

const SAVE_MS = 400;
const DRAFT_MS = 250;
const POLL_MS = 700;
const BOX = 260;

type MosaicEvent = 'mosaic-index' | 'mosaic-build' | 'mosaic-preview';
export type Listen = <N extends MosaicEvent>(name: N, handler: (payload: EventPayloads[N]) => void) => Promise<() => void>;

/** What the tool is given: the photo chosen in Browse, the view Browse shows and the chooser's source. */
export interface MosaicInputs {
  readonly photo: Photo | null;
  readonly browse: ViewFilter | null;
  readonly source: Source;
  onsource(s: Source): void;
}

const usable = (p: Photo | null): p is Photo => !!p && p.kind === 'photo' && !p.missing;

/** The part of the document undo compares and restores: all but the source photo. */
const design = (d: MosaicDoc) => JSON.stringify({ ...d, target: null });

export class MosaicModel {
  doc = $state<MosaicDoc>(defaultDoc(null));
  target = $state<Photo | null>(null);
  /** The size of the source photo's thumbnail as loaded. */
  natural = $state({ width: 4, height: 3 });
  draft = $state<DraftResult | null>(null);
  built = $state<BuiltInfo | null>(null);
  view = $state<'draft' | 'built'>('draft');
  job = $state<Job | null>(null);
  drafting = $state(false);
  /** Drafts were asked for: from then on every change of the design makes one. */
  asked = $state(false);
  live = $state<string | null>(null);
  saveOpen = $state(false);
  savedShown = $state(false);
  error = $state<string | null>(null);
  note = $state<string | null>(null);
  started = $state(false);

  readonly known = $derived(this.target?.width && this.target?.height ? { width: this.target.width, height: this.target.height } : null);
  readonly size = $derived.by(() => pictureSize(this.doc, this.known, this.region));
  readonly args = $derived.by(() =>
    draftArgs(this.doc, this.target?.id ?? null, this.size, sourceArg(this.inputs.source, this.inputs.browse)),
  );
  readonly argsText = $derived(JSON.stringify(this.args));
  readonly current = $derived(builtIsCurrent(this.built, this.draft));
  readonly outOfDate = $derived(this.built !== null && this.draft !== null && !this.current);
  readonly external = $derived(this.job?.external === true);
  readonly busy = $derived(this.job !== null);
  readonly showDialog = $derived(this.job !== null && (this.job.kind === 'build' || this.job.total > 0));
  readonly original = $derived(this.doc.paper === 'original' && this.known !== null);

  /** The source box: the picture's shape within a square of BOX pixels. */
  readonly box = $derived.by(() => {
    const aspect = this.size.wMm / this.size.hMm || 1;
    const w = Math.max(40, aspect >= 1 ? BOX : BOX * aspect);
    const h = Math.max(40, aspect >= 1 ? BOX / aspect : BOX);
    return { x: 0, y: 0, w, h };
  });
  readonly focus = $derived<View>({ ratio: this.box.w / this.box.h, fx: this.doc.focusX, fy: this.doc.focusY, zoom: this.doc.zoom });
  readonly boxPlace = $derived(picturePlace(this.box, this.natural.width, this.natural.height, this.focus));

  readonly stageMessage = $derived.by(() => {
    if (!this.args) {
      if (this.size.error && this.target) return this.size.error;
      const p = this.inputs.photo;
      if (p && p.kind === 'video' && !this.target) return 'The photo chosen in Browse is a video. Choose a picture: the mosaic rebuilds it.';
      return 'Choose a photo in Browse: the mosaic rebuilds it.';
    }
    return this.error ?? 'Press Quick draft to see a draft.';
  });

  readonly tool: ToolUndo<MosaicDoc>;
  private pendingText: string | null = null;
  private readonly keep = new Later(() => this.sendDoc(), SAVE_MS);
  private lastIndexed: string | null = null;
  private indexing: Promise<void> | null = null;
  private disposed = false;
  private readonly unlisten: (() => void)[] = [];
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private draftTimer: ReturnType<typeof setTimeout> | null = null;
  private drafted: string | null = null;
  private readonly drafts = newRequestCounter();
  private pan: { x: number; y: number; view: View } | null = null;

  constructor(
    private readonly api: Api,
    private readonly listen: Listen,
    private readonly inputs: MosaicInputs,
    private readonly region: string | null,
  ) {
    this.doc = defaultDoc(region);
    this.tool = new ToolUndo<MosaicDoc>(
      'mosaic',
      {
        get: () => this.doc,
        set: (d) => {
          this.doc = { ...d, target: this.doc.target };
          if (d.source !== this.inputs.source) this.inputs.onsource(d.source);
        },
        equal: (a, b) => design(a) === design(b),
      },
      'Changed the mosaic settings',
    );
  }

  // ---- the document ----

  change(patch: Partial<MosaicDoc>, label?: string): void {
    this.doc = { ...this.doc, ...patch };
    this.savedShown = false;
    this.tool.changed(label);
  }

  /** The chooser's source is part of the document. */
  sourceChanged(s: Source): void {
    if (this.started && this.doc.source !== s) this.change({ source: s });
  }

  /** The document changed: it is kept by the back end once changes pause. */
  docChanged(): void {
    if (!this.started) return;
    this.pendingText = JSON.stringify(this.doc);
    this.keep.schedule();
  }

  private sendDoc(): void {
    const text = this.pendingText;
    this.pendingText = null;
    if (text === null) return;
    this.api.set_mosaic({ doc: text }).catch((e) => (this.error = failureText(e)));
  }

  // ---- start and end ----

  async start(): Promise<void> {
    for (const off of await Promise.all([
      this.listen('mosaic-index', (p) => this.progress('index', p)),
      this.listen('mosaic-build', (p) => this.progress('build', p)),
      this.listen('mosaic-preview', (p) => {
        if (this.job?.kind === 'build') this.live = `data:image/jpeg;base64,${p.jpeg_base64}`;
      }),
    ])) {
      if (this.disposed) off();
      else this.unlisten.push(off);
    }
    try {
      this.doc = readDoc((await this.api.get_mosaic()) ?? null, this.region);
      if (this.doc.source !== this.inputs.source) this.inputs.onsource(this.doc.source);
    } catch (e) {
      this.error = failureText(e);
    }
    try {
      this.built = await this.api.get_mosaic_built();
      if (this.built) this.view = 'built';
    } catch (e) {
      this.error = failureText(e);
    }
    await this.followExternal();
    const photo = this.inputs.photo;
    if (usable(photo)) this.takeTarget(photo);
    else if (this.doc.target !== null) {
      const id = this.doc.target;
      const p = await this.api.get_photo({ id }).catch(() => null);
      if (usable(p) && this.target === null) this.target = p;
    }
    this.tool.history.reset();
    this.started = true;
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten.forEach((off) => off());
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    if (this.draftTimer !== null) clearTimeout(this.draftTimer);
    this.tool.committer.stop();
    this.keep.flush();
  }

  private progress(kind: 'index' | 'build', p: MosaicProgress): void {
    if (this.job?.kind !== kind) return;
    this.job = { ...this.job, done: p.done, total: p.total };
  }

  /** A job started before this window opened is shown and followed until it ends. */
  private async followExternal(): Promise<void> {
    const s = await this.api.mosaic_status().catch(() => null);
    const kind = s?.phase === 'index' || s?.phase === 'build' ? s.phase : null;
    if (!s || !kind || this.job) return;
    this.job = { kind, done: s.done, total: s.total, external: true };
    const poll = async () => {
      if (this.disposed) return;
      const now = await this.api.mosaic_status().catch(() => null);
      if (!now || now.phase === kind) {
        if (now && this.job?.external) this.job = { ...this.job, done: now.done, total: now.total };
        this.pollTimer = setTimeout(poll, POLL_MS);
        return;
      }
      if (this.job?.external) this.job = null;
      if (kind === 'build') {
        // The build ended elsewhere: a failed read of its picture is said, not left blank.
        this.built = await this.api.get_mosaic_built().catch((e) => {
          this.error = failureText(e);
          return null;
        });
        if (this.built) this.view = 'built';
      }
    };
    this.pollTimer = setTimeout(poll, POLL_MS);
  }

  // ---- the source photo ----

  private takeTarget(p: Photo): void {
    this.target = p;
    this.natural = { width: 4, height: 3 };
    this.doc = { ...this.doc, target: p.id, focusX: 0.5, focusY: 0.5, zoom: 1 };
    this.tool.history.rebase();
  }

  /** Choosing another picture in Browse makes it the source, without an undo step. */
  photoChanged(p: Photo | null): void {
    if (this.started && usable(p) && p.id !== this.target?.id) this.takeTarget(p);
  }

  startPan(x: number, y: number): boolean {
    if (!this.target) return false;
    this.pan = { x, y, view: this.focus };
    this.tool.committer.pointer(true);
    return true;
  }

  movePan(x: number, y: number): void {
    const pan = this.pan;
    if (!pan) return;
    const v = panned(pan.view, this.box, this.natural.width, this.natural.height, x - pan.x, y - pan.y);
    this.change({ focusX: v.fx, focusY: v.fy }, 'Moved the part of the photo');
  }

  endPan(): void {
    if (!this.pan) return;
    this.pan = null;
    this.tool.committer.pointer(false);
  }

  // ---- preparing, drafts and builds ----

  /** Indexes the tile photos of a source once, one source at a time. */
  private async prepare(src: SourceArg): Promise<void> {
    const text = JSON.stringify(src);
    while (this.indexing) await this.indexing;
    if (text === this.lastIndexed) return;
    this.indexing = (async () => {
      const mine = this.job === null;
      if (mine) this.job = { kind: 'index', done: 0, total: 0, external: false };
      try {
        await this.api.mosaic_index({ source: src });
        this.lastIndexed = text;
      } finally {
        if (mine && this.job?.kind === 'index') this.job = null;
        this.indexing = null;
      }
    })();
    await this.indexing;
  }

  async makeDraft(): Promise<void> {
    const a = this.args;
    if (!a) return;
    const n = this.drafts.next();
    this.drafting = true;
    try {
      await this.prepare(a.source);
      if (!this.drafts.isCurrent(n)) return;
      const d = await this.api.mosaic_draft({ args: a });
      if (!this.drafts.isCurrent(n)) return;
      this.draft = d;
      this.error = null;
      this.note = null;
    } catch (e) {
      if (!this.drafts.isCurrent(n)) return;
      const t = failureText(e);
      if (t.includes('Cancelled.')) this.note = 'Preparing the photos was stopped. Change something to start again.';
      else {
        this.error = t;
        this.draft = null;
      }
    } finally {
      if (this.drafts.isCurrent(n)) this.drafting = false;
    }
  }

  /** Once drafts were asked for, every change of the design makes a new one after a pause. */
  designChanged(active: boolean): void {
    const text = this.argsText;
    if (!this.asked || !active || this.external || this.args === null || text === this.drafted) return;
    if (this.draftTimer !== null) clearTimeout(this.draftTimer);
    this.draftTimer = setTimeout(() => {
      this.drafted = text;
      void this.makeDraft();
    }, DRAFT_MS);
  }

  quickDraft(): void {
    this.view = 'draft';
    this.asked = true;
    this.savedShown = false;
    if (!this.draft && !this.drafting) {
      this.drafted = this.argsText;
      void this.makeDraft();
    }
  }

  async final(): Promise<void> {
    this.savedShown = false;
    if (this.current) {
      this.view = 'built';
      return;
    }
    const a = this.args;
    if (!a) return;
    this.job = { kind: 'build', done: 0, total: 0, external: false };
    this.live = null;
    this.error = null;
    this.note = null;
    try {
      await this.prepare(a.source);
      this.job = { kind: 'build', done: 0, total: 0, external: false };
      const built = await this.api.mosaic_build({ args: a });
      this.built = built;
      this.view = 'built';
      // The saved picture must match a draft of the same design.
      if (this.draft?.key !== built.key) {
        this.asked = true;
        this.drafted = this.argsText;
        void this.makeDraft();
      }
    } catch (e) {
      const t = failureText(e);
      if (t.includes('Cancelled.')) this.note = this.built ? 'Stopped. The picture built before is still there.' : 'Stopped.';
      else this.error = t;
    } finally {
      this.job = null;
      this.live = null;
    }
  }

  async cancel(): Promise<void> {
    await this.api.mosaic_cancel().catch((e) => (this.error = failureText(e)));
  }

  reset(): void {
    this.doc = { ...defaultDoc(this.region, this.target?.id ?? null), source: this.doc.source };
    this.tool.changed('Started a new mosaic');
    this.draft = null;
    this.live = null;
    this.note = null;
    this.error = null;
    this.savedShown = false;
    this.view = this.built ? 'built' : 'draft';
  }

  saveMosaic(choice: SaveChoice): Promise<string> {
    return this.api.mosaic_save({ choice });
  }

  afterSave(saved: boolean): void {
    this.saveOpen = false;
    if (saved) this.savedShown = true;
  }
}
