// The export that runs or last ran, kept for the whole page: leaving the tab
// and coming back finds the running export's window again, with its Stop.

import { onEvent } from '../../lib/api/bus';
import type { ExportDone, ExportProgress } from '../../lib/api/types';

export class ExportJob {
  view = $state<'form' | 'running' | 'done'>('form');
  progress = $state<ExportProgress | null>(null);
  result = $state<ExportDone | null>(null);
  /** The path the export was started with. */
  planned = $state('');
  private starting = false;
  private listening = false;

  /** Follows the export's events from the first use on; the page keeps them as long as it lives. */
  listen(): void {
    if (this.listening) return;
    this.listening = true;
    void onEvent('export-progress', (p) => {
      if (this.view !== 'form' || this.starting) this.progress = p;
    });
    void onEvent('export-done', (d) => {
      this.result = d;
      if (this.view === 'running') this.view = 'done';
    });
  }

  /** Runs `start`; its refusal is thrown and the form stays. */
  async run(planned: string, start: () => Promise<unknown>): Promise<void> {
    this.progress = null;
    this.result = null;
    this.planned = planned;
    this.starting = true;
    try {
      await start();
      // A small export can be over before its start is answered.
      this.view = this.result ? 'done' : 'running';
    } finally {
      this.starting = false;
    }
  }

  close(): void {
    this.view = 'form';
    this.progress = null;
    this.result = null;
  }
}

export const exportJob = new ExportJob();
