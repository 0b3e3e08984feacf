// A tool's own undo scope over its document: the history and its committer,
// with labels the Undo buttons see change.

import { DocumentHistory, HistoryCommitter, type DocumentAccess } from '../lib/undo/local';
import type { UndoRegistry, UndoScope } from '../lib/undo/registry.svelte';

class SeenHistory<D> extends DocumentHistory<D> {
  seen = $state(0);

  override commit(label: string): void {
    super.commit(label);
    this.seen++;
  }

  override reset(): void {
    super.reset();
    this.seen++;
  }
}

export class ToolUndo<D> {
  readonly history: SeenHistory<D>;
  readonly committer: HistoryCommitter<D>;
  readonly scope: UndoScope;

  constructor(id: string, doc: DocumentAccess<D>, defaultLabel: string) {
    const history = new SeenHistory(doc);
    this.history = history;
    this.committer = new HistoryCommitter(history, defaultLabel);
    const step = async (run: () => Promise<void>) => {
      this.committer.commit();
      await run();
      history.seen++;
    };
    this.scope = {
      id,
      undoLabel: () => (void history.seen, history.stack.undoLabel()),
      redoLabel: () => (void history.seen, history.stack.redoLabel()),
      undo: () => step(() => history.stack.undo()),
      redo: () => step(() => history.stack.redo()),
    };
  }

  /** Makes the scope current while `active`; answers the way to leave it. */
  enter(registry: UndoRegistry): () => void {
    registry.enterScope(this.scope);
    return () => registry.leaveScope(this.scope);
  }

  /** A change under a label, committed after a pause or when the pointer is let go. */
  changed(label?: string): void {
    if (label) this.committer.name(label);
    this.committer.changed();
  }
}
