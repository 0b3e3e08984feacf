// Draws posters in the page for videos whose poster the back end lacks. One
// video at a time, the latest request first; a video that cannot be drawn
// is not tried again, and one that timed out waits before the next try.

export type DrawResult = 'ok' | 'fail' | 'retry';

export interface PosterVideo {
  id: number;
}

export const RETRY_WAITS_MS = [60_000, 600_000] as const;

interface Request {
  video: PosterVideo;
  wanted: () => boolean;
  resolve: Array<(made: boolean) => void>;
}

export class PosterMaker {
  private queue: Request[] = [];
  private busy = false;
  private readonly retries = new Map<number, { count: number; notBefore: number }>();
  private readonly failed = new Set<number>();

  constructor(
    private readonly draw: (video: PosterVideo) => Promise<DrawResult>,
    private readonly now: () => number = Date.now,
  ) {}

  /** Milliseconds until the video may be tried again, or null when it may be now. */
  waitFor(id: number): number | null {
    const r = this.retries.get(id);
    if (!r) return null;
    const left = r.notBefore - this.now();
    return left > 0 ? left : null;
  }

  isFailed(id: number): boolean {
    return this.failed.has(id);
  }

  /** Resolves true once a poster was made; false at once when it cannot be tried now. */
  request(video: PosterVideo, wanted: () => boolean): Promise<boolean> {
    if (this.failed.has(video.id) || this.waitFor(video.id) !== null) return Promise.resolve(false);
    return new Promise((resolve) => {
      const same = this.queue.find((q) => q.video.id === video.id);
      if (same) {
        same.resolve.push(resolve);
        same.wanted = wanted;
        this.queue = [...this.queue.filter((q) => q !== same), same];
      } else {
        this.queue.push({ video, wanted, resolve: [resolve] });
      }
      void this.pump();
    });
  }

  private async pump(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      for (let next = this.queue.pop(); next; next = this.queue.pop()) {
        if (!next.wanted()) {
          next.resolve.forEach((r) => r(false));
          continue;
        }
        const result = await this.draw(next.video).catch((): DrawResult => 'fail');
        const made = this.settle(next.video.id, result);
        next.resolve.forEach((r) => r(made));
      }
    } finally {
      this.busy = false;
    }
  }

  private settle(id: number, result: DrawResult): boolean {
    if (result === 'ok') {
      this.retries.delete(id);
      return true;
    }
    const count = (this.retries.get(id)?.count ?? 0) + 1;
    if (result === 'fail' || count > RETRY_WAITS_MS.length) {
      this.retries.delete(id);
      this.failed.add(id);
    } else {
      this.retries.set(id, { count, notBefore: this.now() + RETRY_WAITS_MS[count - 1] });
    }
    return false;
  }
}
