// The edit tool's state and commands: the list of pictures with the edited
// ones marked, the open photo with its recipe stored per photo as the user
// works, the frame and view the stage shows, the previews asked of the back
// end, the gestures, and saving an edited copy. Failures show on the tool's
// status line.

import { SvelteSet } from 'svelte/reactivity';
import type { Api } from '../../lib/api/commands';
import { failureText } from '../../lib/api/call';
import type { Photo } from '../../lib/api/types';
import { mediaAddress } from '../../lib/media';
import { keepLoaded } from '../../lib/state/error-line';
import { newRequestCounter } from '../../lib/state/request-counter';
import { fileName, folderOf, type SaveChoice } from '../save/save-rules';
import { Later } from '../later';
import { ToolUndo } from '../tool-undo.svelte';
import {
  bounds, cropOfView, panned, picturePlace, placeFrame, resized, viewOfCrop, wheelZoom,
  type Handle, type Rect, type View,
} from './frame';
import { PreviewQueue, type LoadPicture, type Loaded } from './preview-queue';
import {
  cleanRecipe, IDENTITY, isIdentity, originalQuery, overlayEdge, previewEdge, previewQuery, recipeText, resultSize,
  type Adjustment, type Recipe,
} from './recipe';

export const LIMIT = 2000;
const STORE_MS = 400;
const OVERLAY_MS = 250;

export type EditPopup = 'size' | 'zoom' | 'color';

type Drag = { kind: 'pan'; x: number; y: number; view: View } | { kind: 'handle'; handle: Handle; x: number; y: number; rect: Rect };

export class EditModel {
  photos = $state<Photo[]>([]);
  readonly edited = new SvelteSet<number>();
  chosenId = $state<number | null>(null);

  photo = $state<Photo | null>(null);
  recipe = $state<Recipe>({ ...IDENTITY });
  view = $state<View>({ ratio: 4 / 3, fx: 0.5, fy: 0.5, zoom: 1 });
  frame = $state<Rect>({ x: 0, y: 0, w: 0, h: 0 });
  stageW = $state(0);
  stageH = $state(0);
  opening = $state(false);
  shown = $state<Loaded | null>(null);
  plain = $state<Loaded | null>(null);
  overlay = $state<string | null>(null);
  drawFailed = $state(false);
  /** The photo shown as it was, while "\" is held. */
  original = $state(false);
  popup = $state<EditPopup | null>(null);
  saveOpen = $state(false);
  saved = $state<{ text: string; folderButton: boolean; id: number } | null>(null);
  error = $state<string | null>(null);
  dragging = false;
  /** Device pixels per CSS pixel, for the sizes of previews. */
  private readonly dpr: number;

  readonly chosen = $derived(this.photos.find((p) => p.id === this.chosenId) ?? this.photos[0] ?? null);
  readonly area = $derived(bounds(this.stageW, this.stageH));
  readonly size = $derived(
    this.photo?.width && this.photo?.height ? resultSize(this.recipe, this.photo.width, this.photo.height) : null,
  );
  /** The preview the stage wants now: the edited one, or the plain one while "\" is held. */
  readonly wantedUrl = $derived.by(() => {
    const p = this.photo;
    if (!p || this.stageW <= 0) return null;
    const query = this.original ? originalQuery(this.edge) : previewQuery(this.recipe, this.edge, false);
    return mediaAddress().editPreview(p, query);
  });
  readonly place = $derived(this.shown ? picturePlace(this.frame, this.shown.width, this.shown.height, this.view) : null);
  readonly plainPlace = $derived.by(() => {
    const plain = this.plain;
    if (!plain) return null;
    const s = Math.min(this.stageW / plain.width, this.stageH / plain.height);
    const w = plain.width * s;
    const h = plain.height * s;
    return { x: (this.stageW - w) / 2, y: (this.stageH - h) / 2, w, h };
  });

  /** The long edge of the previews the stage asks for. */
  get edge(): number {
    return previewEdge(this.stageW, this.stageH, this.dpr);
  }

  readonly tool: ToolUndo<Recipe>;
  private lastStored = recipeText(IDENTITY);
  private readonly listLoads = newRequestCounter();
  private readonly store = new Later(() => this.storeRecipe(), STORE_MS);
  private readonly asked = new Map<string, { id: number; plain: boolean }>();
  private readonly queue: PreviewQueue;
  private overlayTimer: ReturnType<typeof setTimeout> | null = null;
  private overlayWanted: string | null = null;
  private drag: Drag | null = null;

  constructor(
    private readonly api: Api,
    private readonly load: LoadPicture,
    dpr = 1,
  ) {
    this.dpr = dpr;
    this.queue = new PreviewQueue(load, (r) => this.previewLoaded(r));
    this.tool = new ToolUndo<Recipe>(
      'edit',
      {
        get: () => this.recipe,
        set: (r) => {
          this.recipe = cleanRecipe(r);
          this.placeView();
          this.store.schedule();
        },
        equal: (a, b) => recipeText(a) === recipeText(b),
      },
      'Changed the photo',
    );
  }

  // ---- the list ----

  async loadList(list: readonly number[]): Promise<void> {
    const n = this.listLoads.next();
    if (list.length === 0) {
      this.photos = [];
      this.edited.clear();
      return;
    }
    try {
      const rows = await this.api.photos_among({ ids: [...list], photosOnly: true, limit: LIMIT });
      if (!this.listLoads.isCurrent(n)) return;
      this.photos = rows;
      const marked = (await this.api.edit_ids({ ids: rows.map((p) => p.id) })) as number[];
      if (!this.listLoads.isCurrent(n)) return;
      this.edited.clear();
      for (const id of marked) this.edited.add(id);
    } catch (e) {
      if (this.listLoads.isCurrent(n)) this.error = failureText(e);
    }
  }

  // ---- the photo and its recipe ----

  /** Width / height of the turned picture. */
  aspect(r: Recipe = this.recipe): number {
    const p = this.photo;
    if (p?.width && p?.height) return r.turn % 2 === 1 ? p.height / p.width : p.width / p.height;
    return this.shown ? this.shown.width / this.shown.height : 4 / 3;
  }

  private placeView(): void {
    this.view = viewOfCrop(this.recipe.crop, this.aspect());
    this.frame = placeFrame(this.area, this.view.ratio);
  }

  /** The chosen photo changed: the one open is stored and the new one opened with its recipe. */
  async openPhoto(p: Photo | null): Promise<void> {
    this.store.flush();
    this.tool.committer.stop();
    this.queue.drop();
    this.photo = p;
    this.shown = null;
    this.plain = null;
    this.overlay = null;
    this.drawFailed = false;
    this.error = null;
    this.saved = null;
    this.recipe = { ...IDENTITY };
    this.lastStored = recipeText(IDENTITY);
    if (!p) return;
    this.opening = true;
    try {
      const stored = await this.api.edit_get({ id: p.id });
      if (this.photo?.id !== p.id) return;
      this.recipe = cleanRecipe(stored ?? IDENTITY);
    } catch (e) {
      if (this.photo?.id === p.id) this.error = failureText(e);
    } finally {
      if (this.photo?.id === p.id) this.opening = false;
    }
    this.lastStored = recipeText(this.recipe);
    this.placeView();
    this.tool.history.reset();
  }

  /** The stage changed size: the frame is placed again, but not under a drag. */
  stageResized(): void {
    if (!this.dragging) this.frame = placeFrame(this.area, this.view.ratio);
  }

  /** Stores what is waiting and stops the timers (the tool goes away). */
  dispose(): void {
    this.tool.committer.stop();
    this.store.flush();
    if (this.overlayTimer !== null) clearTimeout(this.overlayTimer);
  }

  private storeRecipe(): void {
    const p = this.photo;
    const text = recipeText(this.recipe);
    if (!p || text === this.lastStored) return;
    this.lastStored = text;
    const r = cleanRecipe(this.recipe);
    this.api.edit_set({ id: p.id, recipe: r }).then(
      () => (isIdentity(r) ? this.edited.delete(p.id) : this.edited.add(p.id)),
      (e) => {
        // Stored again with the next change.
        if (this.lastStored === text) this.lastStored = '';
        this.error = failureText(e);
      },
    );
  }

  /** A new recipe that places the frame again (turns, flips, sizes, reset). */
  replace(r: Recipe, label: string): void {
    this.recipe = cleanRecipe(r);
    this.placeView();
    this.changed(label);
  }

  /** A new recipe that leaves the frame as it is (light and colour). */
  adjust(r: Recipe, label: string): void {
    this.recipe = cleanRecipe(r);
    this.changed(label);
  }

  /** The view moved (pan, zoom, frame): the crop follows. */
  moveView(v: View, label: string): void {
    this.view = v;
    this.recipe = cleanRecipe({ ...this.recipe, crop: cropOfView(v, this.aspect()) });
    this.changed(label);
  }

  private changed(label: string): void {
    this.error = null;
    this.saved = null;
    this.tool.changed(label);
    this.store.schedule();
  }

  snap(name: string, ratio: number | null): void {
    this.popup = null;
    const r = ratio ?? this.aspect();
    this.frame = placeFrame(this.area, r);
    this.moveView({ ...this.view, ratio: r }, `Snapped the frame to ${name}`);
  }

  setAdjustment(k: Adjustment, v: number, reset = false): void {
    this.adjust({ ...this.recipe, [k]: v }, reset ? `Reset the ${k}` : `Changed the ${k}`);
  }

  zoomTo(zoom: number, label = 'Zoomed'): void {
    this.moveView({ ...this.view, zoom }, label);
  }

  /** A wheel step over the stage; false when it does not zoom. */
  wheel(up: boolean): boolean {
    if (!this.photo || this.original) return false;
    this.zoomTo(wheelZoom(this.view.zoom, up));
    return true;
  }

  // ---- previews ----

  /** Asks for the preview the stage wants, unless it is the one shown. */
  askPreview(): void {
    const url = this.wantedUrl;
    const p = this.photo;
    if (!url || !p) return;
    if ((this.original ? this.plain : this.shown)?.url === url) return;
    this.asked.set(url, { id: p.id, plain: this.original });
    this.queue.ask(url);
  }

  private previewLoaded(r: Loaded | { url: string; failed: true }): void {
    const what = this.asked.get(r.url);
    this.asked.delete(r.url);
    const photo = this.photo;
    if (!what || what.id !== photo?.id) return;
    if ('failed' in r) {
      this.drawFailed = true;
      return;
    }
    this.drawFailed = false;
    const first = this.shown === null;
    if (what.plain) this.plain = r;
    else this.shown = r;
    // Without a known size, the first preview tells the picture's shape.
    if (first && !what.plain && !(photo.width && photo.height)) this.placeView();
  }

  /** The sharp overlay of the cropped part, once the frame has been still a moment. */
  scheduleOverlay(): void {
    const p = this.photo;
    const r = this.recipe;
    const f = this.frame;
    this.overlay = null;
    this.overlayWanted = null;
    if (this.overlayTimer !== null) clearTimeout(this.overlayTimer);
    if (!p || !r.crop || f.w <= 0) return;
    const url = mediaAddress().editPreview(p, previewQuery(r, overlayEdge(f.w, f.h, this.dpr), true));
    this.overlayTimer = setTimeout(() => {
      this.overlayWanted = url;
      // Without the overlay the crop shows on the plain picture.
      void keepLoaded(this.load(url), () => this.overlayWanted === url && (this.overlay = url));
    }, OVERLAY_MS);
  }

  // ---- gestures ----

  /** A drag of the photo inside its frame; false when there is nothing to move. */
  startPan(x: number, y: number): boolean {
    if (this.original || !this.shown) return false;
    this.startDrag({ kind: 'pan', x, y, view: this.view });
    return true;
  }

  startHandle(handle: Handle, x: number, y: number): void {
    this.startDrag({ kind: 'handle', handle, x, y, rect: this.frame });
  }

  private startDrag(d: Drag): void {
    this.drag = d;
    this.dragging = true;
    this.tool.committer.pointer(true);
  }

  /** The pointer moved to (x, y); with `keep` a handle keeps the frame's shape. */
  moveDrag(x: number, y: number, keep: boolean): void {
    const drag = this.drag;
    const shown = this.shown;
    if (!drag || !shown) return;
    const dx = x - drag.x;
    const dy = y - drag.y;
    if (drag.kind === 'pan') {
      this.moveView(panned(drag.view, this.frame, shown.width, shown.height, dx, dy), 'Moved the photo in its frame');
    } else {
      this.frame = resized(drag.rect, drag.handle, dx, dy, keep, this.area);
      this.moveView({ ...this.view, ratio: this.frame.w / this.frame.h }, 'Resized the frame');
    }
  }

  endDrag(): void {
    if (!this.drag) return;
    this.drag = null;
    this.dragging = false;
    this.tool.committer.pointer(false);
  }

  // ---- saving ----

  openSave(): void {
    this.tool.committer.commit();
    this.store.flush();
    this.saved = null;
    this.saveOpen = true;
  }

  saveCopy(choice: SaveChoice): Promise<string> {
    const p = this.photo!;
    return this.api.edit_save_copy({ id: p.id, recipe: cleanRecipe(this.recipe), choice });
  }

  /** The save dialog closed, with the copy's path when it saved one. */
  afterSave(answer: { value: string } | null): void {
    this.saveOpen = false;
    const p = this.photo;
    if (!answer || !p) return;
    const path = answer.value;
    const folder = folderOf(path) ?? '';
    const beside = folder.toLowerCase() === (folderOf(p.path) ?? '').toLowerCase();
    this.saved = {
      text: beside ? `Saved ${fileName(path)} beside the original.` : `Saved ${fileName(path)} in ${folder}.`,
      folderButton: beside,
      id: p.id,
    };
  }

  async showFolder(id: number): Promise<void> {
    try {
      await this.api.show_in_folder({ id });
    } catch (e) {
      this.error = failureText(e);
    }
  }
}
