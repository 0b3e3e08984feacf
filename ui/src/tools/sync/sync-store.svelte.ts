// The main window's sync folder: which folder it is, its subfolder, the copy
// job's status and the start-up reminder flag, with the actions that change
// them. Lives as long as the window, so a sync that ends while another tab is
// shown is still counted.

import type { Api } from '../../lib/api/commands';
import { onEvent } from '../../lib/api/bus';
import { failureText } from '../../lib/api/call';
import type { CopierStatus } from '../../lib/api/types';
import { flagPreference, writePreference } from '../../lib/prefs';
import { remindNow } from './sync-rules';

type SyncApi = Pick<
  Api,
  'get_master_folder' | 'get_sync_subfolder' | 'master_copy_status' | 'set_master_folder' | 'set_sync_subfolder' |
  'set_folder_feeds' | 'copy_to_master' | 'stop_master_copy'
>;

export interface SyncHooks {
  /** The folders, their feed marks and the view follow a change of the sync folder. */
  changed: () => void;
  /** A failure for the window's error line. */
  error: (text: string) => void;
  /** The first run or a scan is under way: no reminder then. */
  busy: () => boolean;
}

// While a copy runs the status is read again at most this often.
const RUNNING_RELOAD_MS = 5000;
// Duplicate checks come in bursts; the status is read once they pause.
const AFTER_DUPLICATES_MS = 2000;
// The reminder waits this long after the first status, so the window settles first.
const REMIND_AFTER_MS = 4000;

export class SyncStore {
  master = $state<string | null>(null);
  subfolder = $state<string | null>(null);
  status = $state<CopierStatus | null>(null);
  remind = $state(flagPreference('syncRemind'));
  /** The start-up reminder is showing. */
  reminding = $state(false);
  private lastRunningLoad = 0;
  private offered = false;
  // Once the user has changed anything here the reminder has nothing left to say.
  private touched = false;

  constructor(private readonly api: SyncApi, private readonly hooks: SyncHooks) {}

  /** Reads the sync folder and, when one is set, the copy status; failures keep what was there. */
  async load(): Promise<void> {
    try {
      const [master, subfolder] = await Promise.all([this.api.get_master_folder(), this.api.get_sync_subfolder()]);
      this.master = master;
      this.subfolder = subfolder;
      this.status = master === null ? null : await this.api.master_copy_status();
      if ((this.status?.pending ?? 0) === 0) this.reminding = false;
    } catch {
      /* the last status stays */
    }
  }

  async setMaster(path: string | null): Promise<void> {
    await this.act(() => this.api.set_master_folder({ path }));
    this.hooks.changed();
  }

  /** Throws the back end's refusal, which the panel shows beside the field. */
  async setSubfolder(name: string): Promise<void> {
    this.touched = true;
    await this.api.set_sync_subfolder({ name });
    await this.load();
    this.hooks.changed();
  }

  async setFeeds(id: number, feeds: boolean): Promise<void> {
    await this.act(() => this.api.set_folder_feeds({ id, feeds }));
    this.hooks.changed();
  }

  async copy(): Promise<void> {
    await this.act(() => this.api.copy_to_master());
  }

  async stopCopy(): Promise<void> {
    await this.act(() => this.api.stop_master_copy());
  }

  setRemind(on: boolean): void {
    this.remind = on;
    writePreference('syncRemind', on);
  }

  closeReminder(never: boolean): void {
    this.reminding = false;
    if (never) this.setRemind(false);
  }

  private async offerReminder(): Promise<void> {
    if (this.offered || this.touched) return;
    this.offered = true;
    // Items made private since the start no longer wait: count afresh.
    await this.load();
    if (this.touched) return;
    const pending = this.status?.pending ?? 0;
    this.reminding = remindNow({ master: this.master, pending, remind: this.remind, busy: this.hooks.busy() });
  }

  private async act(call: () => Promise<unknown>): Promise<void> {
    this.touched = true;
    try {
      await call();
    } catch (e) {
      this.hooks.error(failureText(e));
    }
    await this.load();
  }

  /** Loads once and follows the copy job; resolves to the unsubscribe action. */
  async start(): Promise<() => void> {
    const offs: Array<() => void> = [];
    let stopped = false;
    const keep = (off: () => void) => (stopped ? off() : offs.push(off));
    keep(await onEvent('master-copy-done', () => void this.load()));
    // A scan can bring new photos to a feeding folder.
    keep(await onEvent('scan-done', () => void this.load()));
    let dupTimer: ReturnType<typeof setTimeout> | null = null;
    keep(() => dupTimer !== null && clearTimeout(dupTimer));
    keep(
      await onEvent('duplicate-status', () => {
        if (this.master === null) return;
        if (dupTimer !== null) clearTimeout(dupTimer);
        dupTimer = setTimeout(() => {
          dupTimer = null;
          void this.load();
        }, AFTER_DUPLICATES_MS);
      }),
    );
    keep(
      await onEvent('activity', (p) => {
        const copying = (p?.tasks ?? []).some((t) => t.kind === 'copy_to_master' && t.state === 'running');
        const now = Date.now();
        if (!copying || now - this.lastRunningLoad < RUNNING_RELOAD_MS) return;
        this.lastRunningLoad = now;
        void this.load();
      }),
    );
    const first = this.load();
    let timer: ReturnType<typeof setTimeout> | null = null;
    void first.then(() => {
      if (!stopped) timer = setTimeout(() => void this.offerReminder(), REMIND_AFTER_MS);
    });
    return () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      offs.splice(0).forEach((off) => off());
    };
  }
}
