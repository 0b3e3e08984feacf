// Opening photos from the main window: an item of the view in the in-window
// viewer or the viewer window (by the "viewerMode" preference), and a photo
// a tool shows on its own ("solo"), after which the focus goes back.

import { tick } from 'svelte';
import type { Photo } from '../lib/api/types';
import { viewerModePreference } from '../lib/prefs';
import type { ViewerLink } from '../viewer/viewer-link.svelte';
import type { AppModel } from './app-model.svelte';

export class Viewing {
  /** A photo opened from a tool, alone in the viewer. */
  solo = $state<Photo | null>(null);
  private soloReturn: HTMLElement | null = null;

  constructor(
    private readonly app: AppModel,
    private readonly link: Pick<ViewerLink, 'popOut'>,
  ) {}

  /** `photo` is the item's row when the opener has it at hand. */
  openItem(index: number, photo?: Photo): void {
    if (viewerModePreference() === 'popout') void this.link.popOut(index);
    else this.app.openInWindow(index, photo);
  }

  openSolo(p: Photo): void {
    this.soloReturn = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    this.solo = p;
  }

  async closeSolo(): Promise<void> {
    this.solo = null;
    await tick();
    this.soloReturn?.focus();
    this.soloReturn = null;
  }
}
