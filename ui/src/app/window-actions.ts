// The main window's actions that the panes, the tools and the menus share:
// opening a tool on the picks or the current photo (Hide is done here), and
// what follows a change made in a tool, a Settings page or the People tab.

import type { Api } from '../lib/api/commands';
import { keepLoaded } from '../lib/state/error-line';
import { defaultView } from '../lib/state/view-filter';
import type { FilterModel } from '../filters/filter-model.svelte';
import type { ViewerLink } from '../viewer/viewer-link.svelte';
import type { AppModel } from './app-model.svelte';
import type { Navigation } from './navigation.svelte';
import type { StatusModel } from './status.svelte';

export class WindowActions {
  constructor(
    private readonly api: Api,
    private readonly app: AppModel,
    private readonly nav: Navigation,
    private readonly filters: FilterModel,
    private readonly status: StatusModel,
    private readonly link: Pick<ViewerLink, 'close'>,
  ) {}

  /** An action-bar or menu entry: Hide hides at once, any other opens its tool. */
  runAction(id: string, source: 'picked' | 'current'): void {
    const ids = source === 'picked' ? [...this.app.picks] : this.app.current ? [this.app.current.id] : [];
    if (id === 'hide') {
      if (ids.length > 0) void this.app.setHidden(ids, true);
      return;
    }
    this.nav.openToolOn(id, source);
  }

  toolHidden(): void {
    void this.app.loadPicks();
    this.app.hiddenChanged();
  }

  async peopleChanged(): Promise<void> {
    await this.app.loadPeople();
    await this.filters.reapplyPerson();
  }

  async folderRemoved(): Promise<void> {
    this.app.closeViewer();
    this.link.close();
    void this.app.loadPicks();
    void this.filters.loadLists();
    void this.app.loadPeople();
    void this.app.loadFolders();
    void this.app.loadFolderInfo();
    await this.app.reloadView(true);
    this.app.pointsVersion++;
  }

  /** Shows the pending import's items in Browse, with nothing else filtering them. */
  async browseImport(sourceId: number): Promise<void> {
    this.nav.show('browse');
    if (this.app.pickedFilter) await this.app.setPickedFilter(false);
    await this.app.clearPicks();
    this.app.setRequested({ ...defaultView(this.app.requested.kind), folderId: sourceId });
  }

  showUndated(): void {
    this.nav.show('browse');
    if (this.filters.period !== 'undated') this.filters.setPeriod('undated');
  }

  async duplicatesChanged(): Promise<void> {
    void keepLoaded(this.api.duplicate_status(), (s) => (this.status.duplicates = s));
    void this.app.loadFolderInfo();
    await this.app.reloadView();
  }
}
