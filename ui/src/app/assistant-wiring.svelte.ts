// The assistant as the main window sees it: its card, mounted 1.5 s after
// start or at the first toggle, the install id sent with its requests, and
// what it may read and change of the window and the settings.

import type { Api } from '../lib/api/commands';
import { flagPreference, readPreference, writePreference, type ViewerMode } from '../lib/prefs';
import { peopleNames, workingOnOf, type UserState } from '../ask/chat-rules';
import type { AskHandlers, AskValues } from '../ask/settings-schema';
import { sendNetworkRescan } from '../settings/network-rescan';
import { normaliseEmailLimit, normaliseNetworkRescan, normaliseRecentDays } from '../settings/settings-rules';
import type { AppModel } from './app-model.svelte';
import type { FilterModel } from '../filters/filter-model.svelte';
import type { LibrarySettings } from './library-settings.svelte';
import type { Navigation } from './navigation.svelte';

export const ASK_MOUNT_MS = 1500;

export interface AskWindow {
  viewerMode(): ViewerMode;
  setViewerMode(m: ViewerMode): void;
}

/** The stored install id, made and stored the first time it is needed. */
export function installId(): string {
  const stored = readPreference<unknown>('askInstall', null);
  if (typeof stored === 'string' && stored !== '') return stored;
  const made = crypto.randomUUID();
  writePreference('askInstall', made);
  return made;
}

export class AssistantWiring {
  open = $state(false);
  mounted = $state(false);
  /** Switched on in Settings, Ask Vexlo. */
  on = $state(flagPreference('askOn'));
  readonly install = $derived(this.on ? installId() : null);
  button = $state<HTMLButtonElement>();
  input = $state<HTMLTextAreaElement>();

  readonly handlers: AskHandlers;

  constructor(
    private readonly api: Api,
    private readonly app: AppModel,
    private readonly nav: Navigation,
    private readonly filters: FilterModel,
    private readonly settings: LibrarySettings,
    private readonly win: AskWindow,
  ) {
    this.handlers = {
      viewer: (m) => win.setViewerMode(m),
      emailLimit: (mb) => writePreference('emailLimitMb', mb),
      recentDays: (days) => {
        writePreference('recentDays', days);
        filters.recentDaysChanged();
      },
      networkRescan: (r) => {
        writePreference('networkRescan', r);
        sendNetworkRescan(r);
      },
      analysis: (o) => void settings.setAnalysis(o),
      trips: (t) => settings.setTrips(t),
    };
  }

  toggle(): void {
    this.mounted = true;
    this.open = !this.open;
  }

  close(): void {
    this.open = false;
    this.button?.focus();
  }

  values(): AskValues {
    return {
      viewerMode: this.win.viewerMode(),
      emailLimitMb: normaliseEmailLimit(readPreference<unknown>('emailLimitMb', 20)),
      recentDays: normaliseRecentDays(readPreference<unknown>('recentDays', 30)),
      networkRescan: normaliseNetworkRescan(readPreference<unknown>('networkRescan', null)),
      analysis: { tags: this.app.analysis.tags, faces: this.app.analysis.faces },
      trips: this.settings.trips,
    };
  }

  /** What is picked and chosen, as the assistant is told it. */
  async photos(): Promise<UserState> {
    const picked = this.app.picks.size;
    const videos = picked > 0 ? await this.api.pick_video_count().catch(() => 0) : 0;
    return {
      picked, pickedVideos: Math.min(videos, picked), chosen: this.app.current !== null, chosenVideo: this.app.current?.kind === 'video',
      workingOn: workingOnOf(this.nav.toolSource),
    };
  }

  /** The people's names, unless the user keeps them from the assistant; none when they cannot be read. */
  async people(): Promise<string[]> {
    if (!flagPreference('askNames')) return [];
    try {
      return peopleNames((await this.api.list_people()).map((p) => ({ name: p.name, count: p.count })));
    } catch {
      return [];
    }
  }
}
