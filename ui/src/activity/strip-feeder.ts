// Turns a fast stream of found or analysed items into a calm strip: only
// items whose thumbnail loaded are shown, never an older one after a newer,
// and not more often than every 100 ms.

export interface StripItem {
  id: number;
  mtime: number;
  size: number;
  name?: string;
  kind?: string;
}

export const STRIP_LENGTH = 5;
export const MOST_LOADING = 3;
export const SHOW_GAP_MS = 100;

export interface FeederDeps {
  /** Loads the item's grid thumbnail; resolves true when it loaded. */
  load(item: StripItem): Promise<boolean>;
  now(): number;
  later(fn: () => void, ms: number): unknown;
  cancel(handle: unknown): void;
}

export class StripFeeder {
  /** The shown items, newest last. */
  shown: StripItem[] = [];
  private waiting: { item: StripItem; seq: number }[] = [];
  private loading = 0;
  private seq = 0;
  private lastShownSeq = -1;
  private lastShownAt = -Infinity;
  private ready: { item: StripItem; seq: number }[] = [];
  private timer: unknown = null;
  private generation = 0;

  constructor(
    private readonly deps: FeederDeps,
    private readonly onchange: (shown: StripItem[]) => void,
  ) {}

  offer(item: unknown): void {
    if (!isItem(item)) return;
    const entry = { item, seq: this.seq++ };
    // A newer item replaces whatever still waits to start loading.
    this.waiting = [entry];
    this.pump();
  }

  stop(): void {
    this.generation++;
    this.waiting = [];
    this.ready = [];
    if (this.timer !== null) this.deps.cancel(this.timer);
    this.timer = null;
  }

  private pump(): void {
    while (this.loading < MOST_LOADING && this.waiting.length > 0) {
      const entry = this.waiting.shift()!;
      const gen = this.generation;
      this.loading++;
      this.deps.load(entry.item).then(
        (ok) => this.loaded(entry, ok || entry.item.kind === 'video', gen),
        () => this.loaded(entry, entry.item.kind === 'video', gen),
      );
    }
  }

  private loaded(entry: { item: StripItem; seq: number }, ok: boolean, gen: number): void {
    this.loading--;
    if (gen === this.generation && ok && entry.seq > this.lastShownSeq) {
      this.ready = [...this.ready.filter((r) => r.seq > this.lastShownSeq), entry].sort((a, b) => a.seq - b.seq);
      this.showNext();
    }
    this.pump();
  }

  private showNext(): void {
    if (this.timer !== null || this.ready.length === 0) return;
    const wait = this.lastShownAt + SHOW_GAP_MS - this.deps.now();
    if (wait > 0) {
      this.timer = this.deps.later(() => {
        this.timer = null;
        this.showNext();
      }, wait);
      return;
    }
    // Show the newest ready item; older ready ones are skipped for good.
    const entry = this.ready[this.ready.length - 1];
    this.ready = [];
    this.lastShownSeq = entry.seq;
    this.lastShownAt = this.deps.now();
    this.shown = [...this.shown, entry.item].slice(-STRIP_LENGTH);
    this.onchange(this.shown);
  }
}

function isItem(x: unknown): x is StripItem {
  return typeof x === 'object' && x !== null && typeof (x as StripItem).id === 'number';
}

/** Slot order from left to right, counting the newest as 0. */
export const SLOT_ORDER = [3, 1, 0, 2, 4];
