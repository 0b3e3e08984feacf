// Pausing and resuming all background work: the analyses, a running scan and
// a running sync. A scan or sync the user stopped is started again on resume.

import { api as defaultApi, type Api } from '../lib/api/commands';
import type { AppModel } from '../app/app-model.svelte';
import type { ActivitySnapshot } from '../app/activity';
import { activityPill, activeTasks } from '../app/activity';

export class BackgroundPause {
  scanStopped = $state(false);
  syncStopped = $state(false);

  constructor(
    private readonly app: AppModel,
    private readonly api: Api = defaultApi,
  ) {}

  isPaused(s: ActivitySnapshot | null): boolean {
    const held = activeTasks(s).some((t) => t.kind !== 'cloud_wait' && t.state === 'paused');
    return activityPill(s) === 'paused' || held || this.scanStopped || this.syncStopped;
  }

  /** Something runs that could be paused, or something is paused. */
  canToggle(s: ActivitySnapshot | null): boolean {
    return this.isPaused(s) || activeTasks(s).some((t) => t.state === 'running' || t.state === 'waiting') || this.app.scanning;
  }

  async toggle(s: ActivitySnapshot | null): Promise<void> {
    try {
      if (this.isPaused(s)) await this.resume();
      else await this.pause(s);
    } catch (e) {
      this.app.error(e);
    }
  }

  private async pause(s: ActivitySnapshot | null): Promise<void> {
    await this.api.analysis_set_paused({ paused: true });
    if (this.app.scanning) {
      this.scanStopped = true;
      await this.api.cancel_scan();
    }
    if ((s?.tasks ?? []).some((t) => t.kind === 'copy_to_master' && t.state === 'running')) {
      this.syncStopped = true;
      await this.api.stop_master_copy();
    }
  }

  private async resume(): Promise<void> {
    await this.api.analysis_set_paused({ paused: false });
    if (this.scanStopped) {
      this.scanStopped = false;
      await this.app.rescanAll();
    }
    if (this.syncStopped) {
      this.syncStopped = false;
      await this.api.copy_to_master();
    }
  }
}
