// The main window's side of the separate viewer window: it tells the viewer
// window what to show and follows the moves made there.

import { emitEvent } from '../lib/api/bus';
import { api } from '../lib/api/commands';
import type { ViewFilter } from '../lib/api/types';
import { readPosition, sameViewPinned, type ViewerPosition } from '../lib/state/view-filter';
import type { AppModel } from '../app/app-model.svelte';

export class ViewerLink {
  linked = $state(false);
  private link: ViewerPosition | null = null;

  constructor(private readonly app: AppModel) {}

  private send(follow: boolean): void {
    if (this.link) void emitEvent('viewer-show', { ...this.link, follow });
  }

  async popOut(index: number): Promise<void> {
    const view = this.app.shown;
    if (!view || this.app.count < 1) return;
    this.link = { index, total: this.app.count, view: { ...view } };
    this.linked = true;
    this.app.viewerIndex = null;
    try {
      await api.open_viewer_window();
    } catch (e) {
      this.app.error(e);
      this.unlink();
      return;
    }
    this.send(false);
  }

  onReady(): void {
    if (this.linked) this.send(false);
  }

  /** Follows the main window's selection and view while linked. */
  follow(selected: number | null, view: ViewFilter | null, total: number): void {
    if (!this.linked || !this.link || !view) return;
    const indexMoved = selected !== null && selected >= 0 && selected < total && selected !== this.link.index;
    const viewChanged = !sameViewPinned(view, this.link.view);
    if (!indexMoved && !viewChanged) return;
    this.link = { index: indexMoved ? selected! : Math.min(this.link.index, total - 1), total, view: { ...view } };
    if (this.link.index < 0) return;
    this.send(true);
  }

  afterReset(): void {
    if (!this.linked || !this.app.shown) return;
    if (this.app.count === 0) {
      this.close();
      return;
    }
    this.link = { index: 0, total: this.app.count, view: { ...this.app.shown } };
    this.send(true);
  }

  onMoved(payload: unknown): void {
    const p = readPosition(payload);
    const shown = this.app.shown;
    if (!this.linked || !p || !shown || p.total !== this.app.count || !sameViewPinned(p.view, shown)) return;
    this.link = p;
    this.app.setSelected(p.index);
  }

  close(): void {
    if (this.linked) void emitEvent('viewer-close');
    this.unlink();
  }

  unlink(): void {
    this.linked = false;
    this.link = null;
  }
}
