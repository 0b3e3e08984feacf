// The slideshow tool's state and commands: the list of shows, the chosen
// one with its photos and preview, the photos that can be added, and every
// change, each ending in a reload. Failures show on the tool's error line.

import { tick } from 'svelte';
import type { Api } from '../../lib/api/commands';
import { failureText } from '../../lib/api/call';
import type { FilterSet, PersonInfo, Photo, Slideshow } from '../../lib/api/types';
import { readPreference, writePreference } from '../../lib/prefs';
import { keepLoaded, reportFailure } from '../../lib/state/error-line';
import { newRequestCounter } from '../../lib/state/request-counter';
import { countText } from '../../lib/text/count';
import type { NewShow } from './NewSlideshowDialog.svelte';
import type { PlayChoice } from './PlayDialog.svelte';
import { ARRANGED_NOTE, copyName, moveTo, nameProblem } from './slideshow-rules';

export type SlideshowDialog = 'new' | 'rename' | 'settings' | 'screen' | 'play';

export class SlideshowModel {
  shows = $state<Slideshow[] | null>(null);
  chosenId = $state<number | null>(readPreference<number | null>('slideshow.last', null));
  photos = $state<Photo[]>([]);
  /** The photo shown large; without one the first is shown. */
  preview = $state<number | null>(null);
  people = $state<PersonInfo[]>([]);
  sets = $state<FilterSet[]>([]);
  /** What the system said when the screen choices were applied. */
  notes = $state<string[]>([]);
  stripNote = $state<string | null>(null);
  error = $state<string | null>(null);
  dialog = $state<SlideshowDialog | null>(null);
  dialogError = $state<string | null>(null);
  busy = $state(false);
  renameText = $state('');
  /** The Working on photos that can be added: pictures only. */
  addIds = $state<number[]>([]);
  daily = $state(false);
  /** The show being played over the tool, with its photos and the play choices. */
  playing = $state<{ show: Slideshow; photos: Photo[]; choice: PlayChoice } | null>(null);

  readonly show = $derived(this.shows?.find((s) => s.id === this.chosenId) ?? null);
  readonly fixed = $derived(this.show?.kind === 'fixed');
  readonly previewIndex = $derived(this.preview === null ? -1 : this.photos.findIndex((p) => p.id === this.preview));
  readonly shownIndex = $derived(Math.max(0, this.previewIndex));
  readonly shownPhoto = $derived(this.photos[this.shownIndex] ?? null);

  /** Scrolls the order strip to a photo; set by the strip. */
  reveal: (id: number) => void = () => {};
  private readonly photoLoads = newRequestCounter();
  private readonly addLoads = newRequestCounter();

  constructor(private readonly api: Api) {}

  async loadShows(): Promise<void> {
    try {
      const list = await this.api.list_slideshows();
      this.shows = list;
      if (!list.some((s) => s.id === this.chosenId)) this.chosenId = list[0]?.id ?? null;
    } catch (e) {
      this.error = failureText(e);
      this.shows ??= [];
    }
  }

  async loadPhotos(): Promise<void> {
    const id = this.chosenId;
    const n = this.photoLoads.next();
    if (id === null) {
      this.photos = [];
      return;
    }
    try {
      const rows = await this.api.slideshow_photos({ id });
      if (!this.photoLoads.isCurrent(n) || this.chosenId !== id) return;
      this.photos = rows;
      if (this.preview !== null && !rows.some((p) => p.id === this.preview)) this.preview = null;
    } catch (e) {
      if (this.photoLoads.isCurrent(n)) this.error = failureText(e);
    }
  }

  async reload(): Promise<void> {
    await this.loadShows();
    await this.loadPhotos();
  }

  /** The tool became active: the shows and what live shows are described by. */
  activate(): void {
    void this.loadShows();
    void keepLoaded(this.api.list_people(), (p) => (this.people = p));
    this.api.list_filter_sets().then((s) => (this.sets = s), () => (this.sets = []));
  }

  /** A newly chosen show starts with no preview and no note. */
  chosenChanged(): void {
    this.preview = null;
    this.stripNote = null;
    if (this.chosenId !== null) writePreference('slideshow.last', this.chosenId);
    void this.loadPhotos();
  }

  /** A show asked for elsewhere is chosen with its settings open. */
  async openRequested(id: number): Promise<void> {
    this.chosenId = id;
    await this.loadShows();
    if (this.chosenId !== id) return;
    this.openDialog('settings');
  }

  /** The Working on photos changed: with videos among them, only the pictures can be added. */
  workChanged(ids: number[], videos: number): void {
    const n = this.addLoads.next();
    if (videos === 0) {
      this.addIds = ids;
      return;
    }
    this.api.photos_among({ ids, photosOnly: true, limit: ids.length }).then(
      (rows) => this.addLoads.isCurrent(n) && (this.addIds = rows.map((p) => p.id)),
      (e) => this.addLoads.isCurrent(n) && ((this.addIds = []), (this.error = failureText(e))),
    );
  }

  openDialog(d: SlideshowDialog): void {
    this.dialogError = null;
    if (d === 'rename') this.renameText = this.show?.name ?? '';
    this.dialog = d;
  }

  choose(id: number): void {
    this.chosenId = id;
    void reportFailure(this.api.touch_slideshow({ id }), (text) => (this.error = text));
  }

  private async applySwitches(): Promise<void> {
    try {
      this.notes = await this.api.slideshow_apply();
    } catch (e) {
      this.notes = [failureText(e)];
    }
  }

  async change(patch: Partial<Slideshow>): Promise<void> {
    const show = this.show;
    if (!show) return;
    const next = { ...show, ...patch };
    this.shows = this.shows?.map((s) => (s.id === next.id ? next : s)) ?? null;
    try {
      await this.api.save_slideshow({ show: next });
      await this.applySwitches();
      await this.reload();
    } catch (e) {
      this.error = failureText(e);
      await this.loadShows();
    }
  }

  async create(n: NewShow): Promise<void> {
    this.busy = true;
    this.dialogError = null;
    try {
      const made = await this.api.create_slideshow({ name: n.name, kind: n.kind, ids: n.withPhotos ? this.addIds : [], setId: n.setId });
      this.dialog = null;
      this.chosenId = made.id;
      await this.loadShows();
      if (made.kind === 'live') this.dialog = 'settings';
    } catch (e) {
      this.dialogError = failureText(e);
    } finally {
      this.busy = false;
    }
  }

  async rename(): Promise<void> {
    const { show, shows } = this;
    if (!show || !shows) return;
    this.dialogError = nameProblem(this.renameText, shows, show.id);
    if (this.dialogError) return;
    const name = this.renameText.trim();
    this.dialog = null;
    await this.change({ name });
  }

  async duplicate(): Promise<void> {
    const { show, shows } = this;
    if (!show || !shows) return;
    try {
      const copy = await this.api.duplicate_slideshow({ id: show.id, name: copyName(show.name, shows) });
      this.chosenId = copy.id;
      await this.loadShows();
    } catch (e) {
      this.error = failureText(e);
    }
  }

  async remove(): Promise<void> {
    const show = this.show;
    if (!show) return;
    try {
      await this.api.delete_slideshow({ id: show.id });
      await this.applySwitches();
      this.chosenId = null;
      await this.loadShows();
    } catch (e) {
      this.error = failureText(e);
    }
  }

  async addPhotos(ids: number[], at: number | null): Promise<void> {
    const show = this.show;
    if (!show || ids.length === 0) return;
    this.error = null;
    try {
      await this.api.slideshow_add({ id: show.id, ids, at });
      await this.reload();
      this.preview = ids.find((id) => this.photos.some((p) => p.id === id)) ?? this.preview;
      this.stripNote = `${countText(ids.length, 'photo')} added`;
      if (this.preview !== null) {
        await tick();
        this.reveal(this.preview);
      }
    } catch (e) {
      this.error = failureText(e);
    }
  }

  async replace(): Promise<void> {
    const show = this.show;
    if (!show) return;
    try {
      await this.api.slideshow_replace({ id: show.id, ids: this.addIds });
      await this.reload();
    } catch (e) {
      this.error = failureText(e);
    }
  }

  async removePreview(): Promise<void> {
    const show = this.show;
    if (!show || this.previewIndex < 0) return;
    const at = this.previewIndex;
    try {
      await this.api.slideshow_remove({ id: show.id, ids: [this.photos[at].id] });
      await this.reload();
      this.preview = this.photos[Math.min(at, this.photos.length - 1)]?.id ?? null;
    } catch (e) {
      this.error = failureText(e);
    }
  }

  /** Moves the preview photo to `place` among the others. */
  async reorder(place: number): Promise<void> {
    const show = this.show;
    if (!show || this.preview === null) return;
    const order = moveTo(this.photos.map((p) => p.id), this.preview, place);
    if (!order) return;
    const byId = new Map(this.photos.map((p) => [p.id, p]));
    this.photos = order.map((id) => byId.get(id)!);
    const id = this.preview;
    try {
      await this.api.slideshow_reorder({ id: show.id, ids: order });
      if (show.order !== 'arranged') {
        await this.change({ order: 'arranged' });
        this.stripNote = ARRANGED_NOTE;
      }
      await tick();
      this.reveal(id);
    } catch (e) {
      this.error = failureText(e);
      await this.loadPhotos();
    }
  }

  step(by: number): void {
    if (this.photos.length === 0) return;
    const i = Math.max(0, Math.min(this.photos.length - 1, this.shownIndex + by));
    this.preview = this.photos[i].id;
    this.reveal(this.preview);
  }

  async dailyNow(): Promise<void> {
    this.daily = true;
    try {
      this.notes = await this.api.slideshow_daily_now();
    } catch (e) {
      this.notes = [failureText(e)];
    } finally {
      this.daily = false;
    }
  }

  play(choice: PlayChoice): void {
    this.dialog = null;
    const show = this.show;
    if (!show) return;
    void reportFailure(this.api.touch_slideshow({ id: show.id }), (text) => (this.error = text));
    this.playing = { show, photos: [...this.photos], choice };
  }
}
