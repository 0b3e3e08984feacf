// The grid's page cache: items by index, fetched a page of 200 at a time as
// the drawn rows need them. A generation number drops replies that belong to
// a view the grid no longer shows.

import type { Photo } from '../lib/api/types';
import { PAGE_SIZE, pagesFor } from './grid-layout';

export type PageLoader = (offset: number, limit: number) => Promise<Photo[]>;

export class GridPages {
  readonly items = new Map<number, Photo>();
  private readonly requested = new Set<number>();
  private generation = 0;

  constructor(
    private readonly load: PageLoader,
    private readonly changed: () => void,
  ) {}

  ensure(first: number, end: number): void {
    for (const page of pagesFor(first, end)) {
      if (this.requested.has(page)) continue;
      this.requested.add(page);
      const gen = this.generation;
      this.load(page * PAGE_SIZE, PAGE_SIZE).then(
        (photos) => {
          if (gen !== this.generation) return;
          photos.forEach((p, i) => this.items.set(page * PAGE_SIZE + i, p));
          this.changed();
        },
        () => {
          // Asked again the next time its cells are drawn.
          if (gen === this.generation) this.requested.delete(page);
        },
      );
    }
  }

  /** A different view: forget everything. */
  reset(): void {
    this.generation++;
    this.items.clear();
    this.requested.clear();
    this.changed();
  }

  /** The same view, newer contents: keep what is shown until its page comes again. */
  refresh(): void {
    this.generation++;
    this.requested.clear();
    this.changed();
  }
}
