// The main window's commands: the menu bar, the keys and the context menus
// of photos and filter sets, registered with the command registry, and the
// filter-set dialog they open. A failed command goes to the error line.

import type { Api } from '../lib/api/commands';
import type { FilterSet, Photo } from '../lib/api/types';
import { viewerModePreference, writePreference, type ViewerMode } from '../lib/prefs';
import type { Transport } from '../lib/shell';
import { countText } from '../lib/text/count';
import type { UndoRegistry } from '../lib/undo/registry.svelte';
import { CommandRegistry, type MenuGroups } from '../commands/registry';
import { registerMainCommands } from '../commands/main-commands';
import { photoTargets, registerPhotoCommands, registerToolPhotoCommands, type PhotoContext, type ToolPhotoContext } from '../commands/photo-commands';
import { dispatchKey, isTextField } from '../commands/shortcuts';
import { registerFilterSetCommands } from '../commands/filter-set-commands';
import { registerPhotoCopyCommands, type CopyForm } from '../commands/photo-copy-commands';
import type { BackgroundPause } from '../activity/pause.svelte';
import { filterChips, filterNames } from '../filters/chips';
import type { FilterModel } from '../filters/filter-model.svelte';
import { nowText } from '../filters/filter-sets';
import type { FirstRunFlow } from '../firstrun/flow.svelte';
import { freeName } from '../tools/slideshow/slideshow-rules';
import { slideshowRequest } from '../tools/slideshow/open-request.svelte';
import type { SyncStore } from '../tools/sync/sync-store.svelte';
import type { AppModel } from './app-model.svelte';
import type { Navigation } from './navigation.svelte';
import type { Processing } from './processing.svelte';
import type { StatusModel } from './status.svelte';
import type { Viewing } from './viewing.svelte';
import type { WindowActions } from './window-actions';

export interface MenuParts {
  api: Api;
  shell: () => Pick<Transport, 'closeWindow'>;
  app: AppModel;
  nav: Navigation;
  viewing: Viewing;
  actions: WindowActions;
  flow: FirstRunFlow;
  sync: SyncStore;
  filters: FilterModel;
  pause: BackgroundPause;
  status: StatusModel;
  undo: UndoRegistry;
  processing: Processing;
  toggleAsk: () => void;
}

export interface ContextMenuState {
  x: number;
  y: number;
  ctx: unknown;
  label: string;
  groups: MenuGroups;
}

export class MainMenus {
  readonly mac = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);
  readonly registry = new CommandRegistry();
  viewerMode = $state<ViewerMode>(viewerModePreference());
  contextMenu = $state<ContextMenuState | null>(null);
  /** The save dialog (no set) or the rename dialog of a set. */
  setDialog = $state<{ set: FilterSet | null } | null>(null);
  /** The kind of a photo picked alone that is not the current one: "Copy image" needs a picture. */
  private lonePick = $state<{ id: number; kind: Photo['kind'] } | null>(null);
  private contextReturn: HTMLElement | null = null;
  private readonly offs: Array<() => void> = [];

  constructor(private readonly p: MenuParts) {
    const { api, app, nav, flow, sync, filters, pause, status, undo } = p;
    const copyIds = () => (app.picks.size > 0 ? [...app.picks] : app.current ? [app.current.id] : []);
    this.offs.push(
      registerMainCommands(this.registry, {
        mac: this.mac,
        scanning: () => app.scanning,
        addFolders: () => void flow.startFolderStep(true),
        rescan: () => app.rescanAll(),
        syncFolderSet: () => sync.master !== null,
        syncNow: () => sync.copy(),
        canSaveFilterSet: () => filterChips(filters.chipState()).length > 0,
        saveFilterSet: () => {
          nav.show('browse');
          this.setDialog = { set: null };
        },
        pauseLabel: () => (pause.isPaused(status.activity) ? 'Resume background work' : 'Pause background work'),
        canPause: () => pause.canToggle(status.activity),
        togglePause: () => pause.toggle(status.activity),
        openDataFolder: () => api.open_data_folder(),
        closeWindow: () => p.shell().closeWindow(),
        undoLabel: () => undo.current.undoLabel(),
        redoLabel: () => undo.current.redoLabel(),
        undo: () => undo.undoCurrent(),
        redo: () => undo.redoCurrent(),
        copyIds,
        canCopy: true,
        copyImageAllowed: () => this.copyImageAllowed(copyIds()),
        copy: (form) => this.copyPhotos(copyIds(), form),
        canPickAll: () => !app.pickedFilter && app.count > 0,
        pickAll: () => app.pickAll(),
        picked: () => app.picks.size,
        clearPicks: () => app.clearPicks(),
        viewerMode: () => this.viewerMode,
        setViewerMode: (m) => this.setViewerMode(m),
        showHidden: () => app.showHidden,
        setShowHidden: (on) => app.setShowHidden(on),
        openProcessing: () => p.processing.show(),
        toggleFullScreen: () => (document.fullscreenElement ? document.exitFullscreen() : document.documentElement.requestFullscreen()),
        tabs: () => nav.tabs,
        switchTab: (id) => nav.show(id),
        openSettings: (page) => nav.openSettings(page ?? undefined),
        toggleAsk: p.toggleAsk,
      }),
      // A tool's photo menu starts with its own "Open".
      registerToolPhotoCommands<Photo>(this.registry, { openLarge: (photo) => p.viewing.openSolo(photo) }),
      registerPhotoCommands(this.registry, {
        open: (i) => p.viewing.openItem(i),
        openPlayer: (id) => api.open_in_default_player({ id }),
        pick: (ids) => app.pickIds(ids),
        unpick: (ids) => app.unpickIds(ids),
        hide: (ids) => app.setHidden(ids, true),
        unhide: (ids) => app.setHidden(ids, false),
        tool: (id, ctx) => p.actions.runAction(id, ctx.ids.length === 1 ? 'current' : 'picked'),
      }),
      registerPhotoCopyCommands(this.registry, { copy: (ids, form) => this.copyPhotos(ids, form), showInFolder: (id) => api.show_in_folder({ id }) }),
      registerFilterSetCommands(this.registry, {
        canSlideshow: () => nav.has('create'),
        slideshow: (set) => this.setAsSlideshow(set),
        rename: (set) => (this.setDialog = { set }),
        remove: async (set) => {
          await api.delete_filter_set({ id: set.id });
          await filters.loadSets();
        },
      }),
    );
  }

  stop(): void {
    this.offs.forEach((off) => off());
  }

  setViewerMode(m: ViewerMode): void {
    this.viewerMode = m;
    writePreference('viewerMode', m);
    this.registry.changed();
  }

  private async copyPhotos(ids: number[], form: CopyForm): Promise<void> {
    if (ids.length > 0) await this.p.api.copy_to_clipboard({ ids, form });
  }

  private copyImageAllowed(ids: number[]): boolean {
    const { current } = this.p.app;
    if (ids.length !== 1) return false;
    if (current?.id === ids[0]) return current.kind === 'photo';
    return this.lonePick?.id === ids[0] && this.lonePick.kind === 'photo';
  }

  /** Follows the picks (in an effect): the kind of a photo picked alone is read for "Copy image". */
  followLonePick(): void {
    const { app } = this.p;
    const id = app.picks.size === 1 ? [...app.picks][0] : null;
    if (id === null || id === app.current?.id) return;
    this.p.api.get_photo({ id }).then(
      (photo) => (this.lonePick = photo ? { id, kind: photo.kind } : null),
      () => (this.lonePick = null),
    ).finally(() => this.registry.changed());
  }

  /** The save or rename dialog's name. */
  async saveSet(name: string): Promise<void> {
    const { api, app, filters } = this.p;
    const set = this.setDialog?.set;
    if (set) await api.rename_filter_set({ id: set.id, name });
    else {
      const v = app.shown ?? app.requested;
      await api.save_filter_set({
        name,
        view: {
          folderId: v.folderId, kind: v.kind, bounds: v.bounds, since: v.since, until: v.until,
          label: filterNames(filters.chipState()).join(', '), recentDays: filters.recent ? filters.days : null,
        },
      });
    }
    await filters.loadSets();
  }

  /** What the save dialog says the set holds now. */
  setDialogFacts(): { renaming: boolean; name: string; filters: string[]; countLine: string | null } {
    const set = this.setDialog?.set ?? null;
    const { app, filters } = this.p;
    return {
      renaming: set !== null,
      name: set?.name ?? '',
      filters: set ? (set.filter.label ? [set.filter.label] : []) : filterNames(filters.chipState()),
      countLine: set ? null : nowText(countText(app.count, 'photo'), filters.recent),
    };
  }

  /** A live slideshow following the set, named after it, opened in the slideshow tool. */
  private async setAsSlideshow(set: FilterSet): Promise<void> {
    const { api } = this.p;
    const shows = await api.list_slideshows();
    const made = await api.create_slideshow({ name: freeName(set.name.trim(), shows), kind: 'live', ids: [], setId: set.id });
    slideshowRequest.id = made.id;
    this.p.nav.openTool('slideshow', 'create');
  }

  private showContext(x: number, y: number, ctx: unknown, label: string, context: 'photo' | 'tool-photo' | 'filter-set'): void {
    this.contextReturn = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    this.contextMenu = { x, y, ctx, label, groups: this.registry.items({ context }, ctx) };
  }

  setMenu(set: FilterSet, x: number, y: number): void {
    this.showContext(x, y, set, 'Filter set', 'filter-set');
  }

  /** A right click on a photo inside a tool: the reduced menu. */
  toolPhotoMenu(photo: Photo, x: number, y: number): void {
    const ctx: ToolPhotoContext<Photo> = { photo };
    this.showContext(x, y, ctx, 'Photo', 'tool-photo');
  }

  /** A right click on a grid cell: the menu acts on the photo, or on all picks when it is one of them. */
  async photoMenu(index: number, x: number, y: number): Promise<void> {
    const { api, app } = this.p;
    const view = app.shown;
    if (!view) return;
    try {
      const [photo] = await api.list_photos({ offset: index, limit: 1, ...view });
      if (!photo) return;
      const ids = photoTargets(photo.id, app.picks);
      if (ids.length === 1) app.setSelected(index);
      const hidden = app.showHidden && (await api.hidden_among({ ids })).length === ids.length;
      const ctx: PhotoContext = {
        ids, index: ids.length === 1 ? index : null, kind: ids.length === 1 ? photo.kind : 'mixed',
        picked: ids.every((id) => app.picks.has(id)), hidden,
      };
      this.showContext(x, y, ctx, 'Photo', 'photo');
    } catch (e) {
      app.error(e);
    }
  }

  closeContext(): void {
    this.contextMenu = null;
    this.contextReturn?.focus();
    this.contextReturn = null;
  }

  async runContext(id: string): Promise<void> {
    const m = this.contextMenu;
    this.closeContext();
    if (!m) return;
    try {
      await this.registry.run(id, m.ctx);
    } catch (e) {
      this.p.app.error(e);
    }
  }

  onkeydown = (e: KeyboardEvent): void => {
    if (e.defaultPrevented || this.p.flow.active) return;
    dispatchKey(e, this.registry, this.mac, this.p.nav.tabs, (err) => this.p.app.error(err));
  };

  oncontextmenu = (e: MouseEvent): void => {
    const target = e.target as HTMLElement | null;
    if (isTextField(target)) return;
    e.preventDefault();
    const cell = target?.closest<HTMLElement>('.browse .cell[data-index]');
    if (cell && this.p.nav.tab === 'browse' && !this.p.app.viewerOpen) {
      const r = cell.getBoundingClientRect();
      const fromKeys = e.button !== 2 && e.clientX === 0 && e.clientY === 0;
      void this.photoMenu(Number(cell.dataset.index), fromKeys ? r.left + 20 : e.clientX, fromKeys ? r.top + 20 : e.clientY);
    }
  };
}
