// The grid's page cache: items by index, fetched a page of 200 at a time as
// the drawn rows need them. A generation number drops replies that belong to
// a view the grid no longer shows. At most `limit` pages are kept: the pages
// drawn last always, then the most recently drawn; the others are let go and
// asked for again when they are drawn again.

import type { Photo } from '../lib/api/types';
import { PAGE_SIZE, pagesFor } from './grid-layout';

export type PageLoader = (offset: number, limit: number) => Promise<Photo[]>;

/** Pages kept by default: 8,000 items, a few hundred screens of a wide window. */
export const KEPT_PAGES = 40;
/** A page whose reading failed is asked for again this much later. */
const RETRY_MS = 1000;

export class GridPages {
  readonly items = new Map<number, Photo>();
  private readonly requested = new Set<number>();
  // Pages whose items are here, the most recently drawn last.
  private readonly stored = new Map<number, number>();
  private drawn = new Set<number>();
  private generation = 0;

  constructor(
    private readonly load: PageLoader,
    private readonly changed: () => void,
    private readonly limit = KEPT_PAGES,
    private readonly retryMs = RETRY_MS,
  ) {}

  /** Pages whose items are kept now. */
  get pages(): number {
    return this.stored.size;
  }

  ensure(first: number, end: number): void {
    const pages = pagesFor(first, end);
    this.drawn = new Set(pages);
    for (const page of pages) {
      const n = this.stored.get(page);
      if (n !== undefined) {
        this.stored.delete(page);
        this.stored.set(page, n);
      }
      if (this.requested.has(page)) continue;
      this.requested.add(page);
      const gen = this.generation;
      this.load(page * PAGE_SIZE, PAGE_SIZE).then(
        (photos) => {
          if (gen !== this.generation) return;
          // A refreshed page may come back shorter: what it no longer holds goes.
          for (let i = photos.length; i < (this.stored.get(page) ?? 0); i++) this.items.delete(page * PAGE_SIZE + i);
          photos.forEach((p, i) => this.items.set(page * PAGE_SIZE + i, p));
          this.stored.delete(page);
          this.stored.set(page, photos.length);
          this.trim();
          this.changed();
        },
        () => {
          // Asked again a moment later while its cells are drawn, or when they are drawn again.
          if (gen !== this.generation) return;
          this.requested.delete(page);
          setTimeout(() => gen === this.generation && this.drawn.has(page) && this.changed(), this.retryMs);
        },
      );
    }
  }

  private trim(): void {
    for (const [page, n] of this.stored) {
      if (this.stored.size <= this.limit) return;
      if (this.drawn.has(page)) continue;
      this.stored.delete(page);
      this.requested.delete(page);
      for (let i = 0; i < n; i++) this.items.delete(page * PAGE_SIZE + i);
    }
  }

  /** A different view: forget everything. */
  reset(): void {
    this.generation++;
    this.items.clear();
    this.requested.clear();
    this.stored.clear();
    this.changed();
  }

  /** The same view, newer contents: keep what is shown until its page comes again. */
  refresh(): void {
    this.generation++;
    this.requested.clear();
    this.changed();
  }
}
