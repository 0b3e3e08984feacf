// The import state of the main window: the open sources, the drives, and the
// last word of each import event. Started once when the window mounts.

import { api as defaultApi, type Api } from '../../lib/api/commands';
import { onEvent } from '../../lib/api/bus';
import { failureText } from '../../lib/api/call';
import type {
  ImportDone,
  ImportExtract,
  ImportExtractDone,
  ImportScan,
  KeepProgress,
  OpenSource,
  Removable,
} from '../../lib/api/types';

const SOURCES_POLL_MS = 3000;

export class ImportStore {
  sources = $state<OpenSource[]>([]);
  available = $state<Removable[]>([]);
  scan = $state<ImportScan | null>(null);
  keeping = $state<number | null>(null);
  progress = $state<KeepProgress | null>(null);
  done = $state<ImportDone | null>(null);
  extract = $state<ImportExtract | null>(null);
  extractDone = $state<ImportExtractDone | null>(null);
  error = $state<string | null>(null);
  /** Told the ids of sources that were open and are gone. */
  onSourcesGone: ((ids: number[]) => void) | null = null;

  constructor(private readonly api: Api = defaultApi) {}

  private fail(e: unknown): void {
    this.error = failureText(e);
  }

  async loadSources(): Promise<void> {
    try {
      const next = await this.api.import_sources();
      const gone = this.sources.filter((s) => !next.some((n) => n.id === s.id)).map((s) => s.id);
      this.sources = next;
      if (gone.length > 0) this.onSourcesGone?.(gone);
    } catch (e) {
      this.fail(e);
    }
  }

  async loadAvailable(): Promise<void> {
    try {
      this.available = await this.api.import_available();
    } catch {
      /* the last list stays */
    }
  }

  /** Starts listening; the answer stops everything again. */
  async start(): Promise<() => void> {
    const offs: Array<() => void> = [];
    let stopped = false;
    const on: typeof onEvent = async (name, fn) => {
      const off = await onEvent(name, fn);
      if (stopped) off();
      else offs.push(off);
      return off;
    };
    const timer = setInterval(() => {
      if (this.sources.length > 0 && this.keeping === null) void this.loadSources();
    }, SOURCES_POLL_MS);
    const stop = () => {
      stopped = true;
      clearInterval(timer);
      offs.splice(0).forEach((off) => off());
    };
    void this.loadSources();
    await on('import-scan', (p) => (this.scan = p));
    await on('import-scan-done', (p) => {
      this.scan = null;
      if (p?.error) this.error = p.error;
      void this.loadSources();
    });
    await on('import-progress', (p) => (this.progress = p));
    await on('import-extract', (p) => (this.extract = p));
    await on('import-extract-done', (p) => {
      this.extract = null;
      this.extractDone = p;
      if (p?.error) this.error = p.error;
      void this.loadSources();
    });
    await on('import-done', (p) => {
      this.keeping = null;
      this.progress = null;
      this.done = p;
      void this.loadSources();
    });
    return stop;
  }
}
