// Keeps the collage document: every change is stored in the library's
// settings shortly after the last one, and gathered into undo steps for the
// tool's own undo scope.

import { failureText } from '../../lib/api/call';
import type { UndoScope } from '../../lib/undo/registry.svelte';
import { DocumentHistory, HistoryCommitter, type DocumentAccess } from '../../lib/undo/local';
import { docText, type CollageDoc } from './doc';

export const SAVE_DELAY_MS = 400;
export const DEFAULT_LABEL = 'Changed the collage';

export interface KeeperApi {
  set_collage(args: { doc: string }): Promise<unknown>;
}

/** A history that says when it has taken a step, so the labels follow. */
class TellingHistory extends DocumentHistory<CollageDoc> {
  constructor(
    private readonly stepped: () => void,
    access: DocumentAccess<CollageDoc>,
  ) {
    super(access);
  }

  override commit(label: string): void {
    super.commit(label);
    this.stepped();
  }
}

export class CollageKeeper {
  doc = $state<CollageDoc>(null as unknown as CollageDoc);
  error = $state<string | null>(null);
  undoLabel = $state<string | null>(null);
  redoLabel = $state<string | null>(null);
  readonly scope: UndoScope;
  private readonly history: TellingHistory;
  private readonly committer: HistoryCommitter<CollageDoc>;
  private pending: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** `onreplaced` hears of a document put back by undo or redo. */
  constructor(
    private readonly api: KeeperApi,
    start: CollageDoc,
    private readonly onreplaced: (doc: CollageDoc) => void,
  ) {
    this.doc = start;
    this.history = new TellingHistory(() => this.labels(), {
      get: () => this.doc,
      set: (d) => {
        this.doc = d;
        this.store();
        this.onreplaced(d);
      },
      equal: (a, b) => docText(a) === docText(b),
    });
    this.committer = new HistoryCommitter(this.history, DEFAULT_LABEL);
    this.scope = {
      id: 'collage',
      undoLabel: () => this.undoLabel,
      redoLabel: () => this.redoLabel,
      undo: async () => {
        this.committer.commit();
        await this.history.stack.undo();
        this.labels();
      },
      redo: async () => {
        this.committer.commit();
        await this.history.stack.redo();
        this.labels();
      },
    };
  }

  /** A document read at start: no undo step, nothing to store. */
  load(doc: CollageDoc): void {
    this.doc = doc;
    this.history.reset();
    this.labels();
  }

  change(doc: CollageDoc, label: string): void {
    this.doc = doc;
    this.committer.name(label);
    this.committer.changed();
    this.store();
  }

  /** While a pointer is held the changes gather into one step, taken when it is let go. */
  pointer(held: boolean): void {
    this.committer.pointer(held);
  }

  /** Sends a pending document at once: the tool is being taken down. */
  flush(): void {
    this.committer.stop();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    void this.send();
  }

  private store(): void {
    this.pending = docText(this.doc);
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.send();
    }, SAVE_DELAY_MS);
  }

  private async send(): Promise<void> {
    const text = this.pending;
    if (text === null) return;
    this.pending = null;
    try {
      await this.api.set_collage({ doc: text });
      this.error = null;
    } catch (e) {
      this.error = failureText(e);
    }
  }

  private labels(): void {
    this.undoLabel = this.history.stack.undoLabel();
    this.redoLabel = this.history.stack.redoLabel();
  }
}
