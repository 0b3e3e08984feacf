// The main window put together: the shared state, each feature's wiring and
// the links between them. App.svelte lays it out; events.ts and startup.ts
// bring it to life.

import { api as defaultApi, type Api } from '../lib/api/commands';
import { shell } from '../lib/shell';
import { notices } from '../lib/state/notices.svelte';
import { UndoRegistry } from '../lib/undo/registry.svelte';
import { Lazy } from '../lib/load/lazy.svelte';
import { BackgroundPause } from '../activity/pause.svelte';
import { FilterModel } from '../filters/filter-model.svelte';
import { FirstRunFlow } from '../firstrun/flow.svelte';
import { ImportStore } from '../tools/import/import-store.svelte';
import { SyncStore } from '../tools/sync/sync-store.svelte';
import { ViewerLink } from '../viewer/viewer-link.svelte';
import { AppModel } from './app-model.svelte';
import { AssistantWiring } from './assistant-wiring.svelte';
import { LibrarySettings } from './library-settings.svelte';
import { MainMenus } from './menus.svelte';
import { Navigation } from './navigation.svelte';
import { Processing } from './processing.svelte';
import { StatusModel } from './status.svelte';
import { Viewing } from './viewing.svelte';
import { WindowActions } from './window-actions';

export class MainWindow {
  readonly app: AppModel;
  readonly status = new StatusModel();
  readonly flow: FirstRunFlow;
  readonly link: ViewerLink;
  readonly undo: UndoRegistry;
  readonly imports: ImportStore;
  readonly sync: SyncStore;
  readonly filters: FilterModel;
  readonly pause: BackgroundPause;
  readonly nav: Navigation;
  readonly settings: LibrarySettings;
  readonly viewing: Viewing;
  readonly actions: WindowActions;
  readonly processing: Processing;
  readonly ask: AssistantWiring;
  readonly menus: MainMenus;
  readonly notices = notices;
  /** Both the first view and the folders have loaded, well or not: the splash goes. */
  foldersSettled = $state(false);
  /** The duplicate status's count of hidden copies last acted on. */
  duplicatesHidden: number | null = null;
  /** Loaded when first shown, and ahead of that once Browse is up. */
  readonly parts = {
    people: new Lazy(() => import('../people/PeoplePage.svelte')),
    tools: new Lazy(() => import('../tools/ToolsPage.svelte')),
    settings: new Lazy(() => import('../settings/SettingsPage.svelte')),
    assistant: new Lazy(() => import('../ask/assistant')),
  };

  constructor(readonly api: Api = defaultApi) {
    const app = (this.app = new AppModel(api));
    this.flow = new FirstRunFlow(app, this.status);
    this.link = new ViewerLink(app);
    this.undo = new UndoRegistry(
      { undo: () => api.undo(), redo: () => api.redo(), undoState: async () => (await api.undo_state()) ?? { undo: null, redo: null } },
      notices,
    );
    app.onViewReloaded = (reset) => {
      if (reset) this.link.afterReset();
    };
    this.imports = new ImportStore(api);
    this.sync = new SyncStore(api, {
      changed: () => {
        void app.reloadView();
        void app.loadFolderInfo();
      },
      error: (text) => app.error(text),
      busy: () => this.flow.active || app.scanning,
    });
    this.imports.onSourcesGone = (ids) => {
      if (app.requested.folderId !== null && ids.includes(app.requested.folderId)) app.setRequested({ folderId: null });
      void app.loadPicks();
    };
    this.filters = new FilterModel(app, api);
    this.pause = new BackgroundPause(app, api);
    this.nav = new Navigation(() => app.closeViewer(), () => app.analysis.faces);
    this.settings = new LibrarySettings(api, app, this.filters);
    this.viewing = new Viewing(app, this.link);
    this.actions = new WindowActions(api, app, this.nav, this.filters, this.status, this.link);
    this.processing = new Processing(this.status);
    this.menus = new MainMenus({
      api, shell, app, nav: this.nav, viewing: this.viewing, actions: this.actions, flow: this.flow, sync: this.sync,
      filters: this.filters, pause: this.pause, status: this.status, undo: this.undo, processing: this.processing,
      toggleAsk: () => this.ask.toggle(),
    });
    this.ask = new AssistantWiring(api, app, this.nav, this.filters, this.settings, {
      viewerMode: () => this.menus.viewerMode,
      setViewerMode: (m) => this.menus.setViewerMode(m),
    });
  }

  /** Something covers the window: its menus and main area take no input. */
  get covered(): boolean {
    return this.flow.active || this.app.viewerOpen || this.viewing.solo !== null || this.processing.open || this.menus.setDialog !== null;
  }

  /** The flow's steps cover the window, except the still-working notice. */
  quietAllowed(): boolean {
    return this.flow.state === 'off' || this.flow.state === 'background';
  }

  /** Mounts the assistant's card, and loads the other tabs ahead of need. */
  mountAssistant(): void {
    this.ask.mounted = true;
    for (const part of [this.parts.tools, this.parts.settings, this.parts.people]) void part.start();
  }

  stop(): void {
    this.processing.close();
    this.filters.stop();
    this.menus.stop();
  }
}
