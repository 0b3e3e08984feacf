// Undo for a tool's own document: a local stack, a history of document
// snapshots on top of it, and a committer that turns a stream of small edits
// into one step.

export interface LocalUndoEntry {
  label: string;
  undo(): Promise<void>;
  redo(): Promise<void>;
}

export class LocalUndoStack {
  private undos: LocalUndoEntry[] = [];
  private redos: LocalUndoEntry[] = [];

  constructor(private readonly limit = 100) {}

  push(entry: LocalUndoEntry): void {
    this.redos = [];
    this.undos.push(entry);
    if (this.undos.length > this.limit) this.undos.splice(0, this.undos.length - this.limit);
  }

  async undo(): Promise<void> {
    const entry = this.undos.at(-1);
    if (!entry) return;
    await entry.undo();
    this.undos.splice(this.undos.lastIndexOf(entry), 1);
    this.redos.push(entry);
  }

  async redo(): Promise<void> {
    const entry = this.redos.at(-1);
    if (!entry) return;
    await entry.redo();
    this.redos.splice(this.redos.lastIndexOf(entry), 1);
    this.undos.push(entry);
  }

  clear(): void {
    this.undos = [];
    this.redos = [];
  }

  undoLabel(): string | null {
    return this.undos.at(-1)?.label ?? null;
  }

  redoLabel(): string | null {
    return this.redos.at(-1)?.label ?? null;
  }

  get size(): { undo: number; redo: number } {
    return { undo: this.undos.length, redo: this.redos.length };
  }
}

export interface DocumentAccess<D> {
  get(): D;
  set(doc: D): void | Promise<void>;
  equal(a: D, b: D): boolean;
}

export class DocumentHistory<D> {
  readonly stack: LocalUndoStack;
  private snapshot: D;

  constructor(
    private readonly doc: DocumentAccess<D>,
    limit = 100,
  ) {
    this.stack = new LocalUndoStack(limit);
    this.snapshot = doc.get();
  }

  commit(label: string): void {
    const now = this.doc.get();
    if (this.doc.equal(now, this.snapshot)) return;
    const before = this.snapshot;
    this.snapshot = now;
    this.stack.push({
      label,
      undo: () => this.apply(before),
      redo: () => this.apply(now),
    });
  }

  reset(): void {
    this.snapshot = this.doc.get();
    this.stack.clear();
  }

  rebase(): void {
    this.snapshot = this.doc.get();
  }

  private async apply(d: D): Promise<void> {
    await this.doc.set(d);
    this.snapshot = d;
  }
}

export const COMMIT_DELAY_MS = 350;

export class HistoryCommitter<D> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private held = false;
  private label: string;

  constructor(
    private readonly history: DocumentHistory<D>,
    private readonly defaultLabel: string,
    private readonly delay = COMMIT_DELAY_MS,
  ) {
    this.label = defaultLabel;
  }

  changed(): void {
    this.cancel();
    if (!this.held) this.timer = setTimeout(() => this.commit(), this.delay);
  }

  pointer(held: boolean): void {
    this.held = held;
    if (!held) {
      this.cancel();
      this.timer = setTimeout(() => this.commit(), 0);
    }
  }

  name(label: string): void {
    this.label = label;
  }

  commit(label?: string): void {
    this.cancel();
    this.history.commit(label ?? this.label);
    this.label = this.defaultLabel;
  }

  stop(): void {
    this.cancel();
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
