// The edits of the collage page that the bars, the keys and the list make:
// adding and replacing photos, arranging them, starting from a template,
// clearing, stacking and taking photos off, with the frames chosen and the
// one whose crop is being changed.

import type { CollageTemplate, Photo } from '../../lib/api/types';
import { countText } from '../../lib/text/count';
import { pageMm, type CollageDoc } from './doc';
import { aspectOf, fillTemplate, newFrame, toBack, toFront } from './frames';
import { arrange, LAYOUT_MAX } from './layout';

/** The document the edits change, and the page's photos. */
export interface EditorHost {
  readonly doc: CollageDoc;
  change(next: CollageDoc, label: string): void;
  /** A frame's photo: the record, null when it is no longer in the library, undefined while it loads. */
  photoOf(id: number): Photo | null | undefined;
}

export class CollageEditor {
  selected = $state<string[]>([]);
  crop = $state<string | null>(null);
  note = $state<string | null>(null);
  /** Layout pressed again without another edit between gives another arrangement. */
  private presses = 0;

  constructor(private readonly host: EditorHost) {}

  private get doc(): CollageDoc {
    return this.host.doc;
  }

  /** A document put back by undo or redo keeps only the choices of frames still on it. */
  replaced(d: CollageDoc): void {
    const ids = new Set(d.frames.map((f) => f.id));
    this.selected = this.selected.filter((id) => ids.has(id));
    if (this.crop !== null && !ids.has(this.crop)) this.crop = null;
    this.presses = 0;
  }

  private fresh(): void {
    this.presses = 0;
    this.selected = [];
    this.crop = null;
  }

  /** The photo as a new frame, where it was dropped or in a free place. */
  add(photo: number, at: { x: number; y: number } | null): void {
    const f = newFrame(photo, aspectOf(this.host.photoOf(photo)), this.doc, pageMm(this.doc), at);
    this.presses = 0;
    this.host.change({ ...this.doc, frames: [...this.doc.frames, f] }, 'Added a photo to the collage');
    this.selected = [f.id];
    this.crop = null;
  }

  /** A photo dropped from the list: a new frame, or with replace the photo of the frame it fell on. */
  dropPhoto(photo: number, at: { x: number; y: number }, onto: string | null, replace: boolean): void {
    if (!replace) return this.add(photo, at);
    if (onto === null) return;
    const frames = this.doc.frames.map((f) => (f.id === onto ? { ...f, photo, fx: 0.5, fy: 0.5, zoom: 1 } : f));
    this.host.change({ ...this.doc, frames }, 'Replaced a photo');
  }

  layout(): void {
    const frames = this.doc.frames;
    const { w, h } = pageMm(this.doc);
    const aspects = frames.slice(0, LAYOUT_MAX).map((f) => aspectOf(this.host.photoOf(f.photo)));
    const rects = arrange({ aspects, pageW: w, pageH: h, gap: this.doc.gap, presses: this.presses });
    this.presses++;
    const placed = frames.map((f, i) => (rects[i] ? { ...f, ...rects[i], fx: 0.5, fy: 0.5, zoom: 1 } : f));
    this.host.change({ ...this.doc, frames: placed }, 'Arranged the collage');
  }

  /** The page's photos, or without any the listed ones, laid into the template; false with no photo to use. */
  useTemplate(t: CollageTemplate, listed: readonly number[]): boolean {
    const photos = this.doc.frames.length > 0 ? this.doc.frames.map((f) => f.photo) : listed;
    if (photos.length === 0) return false;
    const filled = fillTemplate(t, photos, this.doc.gap, pageMm(this.doc));
    this.note = filled.note;
    this.fresh();
    this.host.change({ ...this.doc, template: t.id, frames: filled.frames }, 'Started from a template');
    return true;
  }

  /** An empty page, keeping the template chosen. */
  blank(): void {
    this.fresh();
    this.note = null;
    this.host.change({ ...this.doc, frames: [] }, 'Cleared the page');
  }

  clear(): void {
    this.fresh();
    this.host.change({ ...this.doc, frames: [], template: null }, 'Cleared the collage');
  }

  stack(front: boolean): void {
    const chosen = new Set(this.selected);
    const frames = front ? toFront(this.doc.frames, chosen) : toBack(this.doc.frames, chosen);
    this.host.change({ ...this.doc, frames }, front ? 'Moved to the front' : 'Moved to the back');
  }

  remove(): void {
    const chosen = new Set(this.selected);
    const n = this.doc.frames.filter((f) => chosen.has(f.id)).length;
    if (n === 0) return;
    this.presses = 0;
    this.selected = [];
    if (this.crop !== null && chosen.has(this.crop)) this.crop = null;
    this.host.change({ ...this.doc, frames: this.doc.frames.filter((f) => !chosen.has(f.id)) }, `Took ${countText(n, 'photo')} off the page`);
  }

  /** The page's keys: ] and [ stack, Delete takes off, Esc ends the crop, then the choice. True when the key was one. */
  key(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
    if (e.ctrlKey || e.metaKey || e.altKey) return false;
    const any = this.selected.length > 0;
    if (e.key === ']' && any) this.stack(true);
    else if (e.key === '[' && any) this.stack(false);
    else if ((e.key === 'Delete' || e.key === 'Backspace') && any) this.remove();
    else if (e.key === 'Escape') {
      if (this.crop !== null) this.crop = null;
      else this.selected = [];
    } else return false;
    return true;
  }
}
