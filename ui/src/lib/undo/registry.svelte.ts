// The one current undo scope that the Undo and Redo buttons, the Edit menu
// and their keys act on. The data scope replays the back end's journal; a
// tool may make its own scope current while it is open.

import { undoFailureText } from '../api/call';
import type { UndoEvent, UndoState } from '../api/types';
import type { NoticeStore } from '../state/notices.svelte';

export interface UndoScope {
  id: string;
  undoLabel(): string | null;
  redoLabel(): string | null;
  undo(): Promise<void>;
  redo(): Promise<void>;
}

export interface UndoBackend {
  undo(): Promise<unknown>;
  redo(): Promise<unknown>;
  undoState(): Promise<UndoState>;
}

interface Registration {
  tables: readonly string[];
  refresh: () => void;
}

export const UNDO_FAILED = 'undo-failed';

export class UndoRegistry {
  labels = $state<UndoState>({ undo: null, redo: null });
  current = $state<UndoScope>(null as unknown as UndoScope);
  private readonly registrations = new Set<Registration>();
  readonly data: UndoScope;

  constructor(
    backend: UndoBackend,
    private readonly notices: NoticeStore,
  ) {
    this.data = {
      id: 'data',
      undoLabel: () => this.labels.undo,
      redoLabel: () => this.labels.redo,
      undo: async () => {
        await backend.undo();
      },
      redo: async () => {
        await backend.redo();
      },
    };
    this.current = this.data;
  }

  /** Takes the labels the back end reports at start; a failure keeps none. */
  async load(backend: UndoBackend): Promise<void> {
    try {
      const s = await backend.undoState();
      this.labels = { undo: s?.undo ?? null, redo: s?.redo ?? null };
    } catch {
      /* no labels until the first "undo-event" */
    }
  }

  onUndoEvent(e: UndoEvent): void {
    this.labels = { undo: e?.state?.undo ?? null, redo: e?.state?.redo ?? null };
    if (e?.what !== 'undone' && e?.what !== 'redone') return;
    const touched = new Set(e.tables ?? []);
    for (const r of [...this.registrations]) {
      if (r.tables.some((t) => touched.has(t))) r.refresh();
    }
  }

  registerRefresh(tables: readonly string[], refresh: () => void): () => void {
    const r = { tables, refresh };
    this.registrations.add(r);
    return () => this.registrations.delete(r);
  }

  enterScope(scope: UndoScope): void {
    this.current = scope;
  }

  leaveScope(scope: UndoScope): void {
    if (this.current === scope) this.current = this.data;
  }

  undoCurrent(): Promise<void> {
    return this.run((s) => s.undo());
  }

  redoCurrent(): Promise<void> {
    return this.run((s) => s.redo());
  }

  private async run(step: (s: UndoScope) => Promise<void>): Promise<void> {
    this.notices.clear(UNDO_FAILED);
    try {
      await step(this.current);
    } catch (e) {
      this.notices.post({ key: UNDO_FAILED, kind: 'problem', text: undoFailureText(e) });
    }
  }
}
