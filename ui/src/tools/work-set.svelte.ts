// The ids a tool works on, read for its source, with how many are pictures
// and videos. Only the latest load is kept.

import type { Api } from '../lib/api/commands';
import { failureText } from '../lib/api/call';
import type { Photo, ViewFilter } from '../lib/api/types';
import { newRequestCounter } from '../lib/state/request-counter';
import { tagOf, type Source } from './working-on';

type WorkApi = Pick<Api, 'list_picked_ids' | 'list_filtered_ids' | 'list_tagged_ids' | 'kind_counts'>;

export class WorkSet {
  ids = $state<number[]>([]);
  pictures = $state(0);
  videos = $state(0);
  error = $state<string | null>(null);
  private source: Source | null = null;
  private readonly loads = newRequestCounter();

  constructor(private readonly api: WorkApi) {}

  async load(source: Source, photo: Photo | null, browse: ViewFilter | null): Promise<void> {
    if (source !== this.source) {
      this.source = source;
      this.ids = [];
      this.pictures = 0;
      this.videos = 0;
    }
    const n = this.loads.next();
    try {
      if (source === 'current') {
        this.take(n, photo ? [photo.id] : [], photo?.kind === 'video' ? [0, 1] : photo ? [1, 0] : [0, 0]);
        return;
      }
      const tag = tagOf(source);
      const ids =
        tag !== null ? await this.api.list_tagged_ids({ tag })
        : source === 'picked' ? await this.api.list_picked_ids()
        : browse ? await this.api.list_filtered_ids({ ...browse })
        : [];
      if (!this.loads.isCurrent(n)) return;
      const counts = ids.length === 0 ? ([0, 0] as [number, number]) : await this.api.kind_counts({ ids });
      this.take(n, ids, counts);
    } catch (e) {
      if (!this.loads.isCurrent(n)) return;
      this.ids = [];
      this.pictures = 0;
      this.videos = 0;
      this.error = failureText(e);
    }
  }

  private take(n: number, ids: number[], [pictures, videos]: [number, number]) {
    if (!this.loads.isCurrent(n)) return;
    this.ids = ids;
    this.pictures = pictures;
    this.videos = videos;
    this.error = null;
  }
}
