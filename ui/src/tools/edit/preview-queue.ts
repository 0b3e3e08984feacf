// One preview loads at a time: an address asked for meanwhile waits, and only
// the newest waiting one is loaded next, so dragging a slider never queues
// a render per step.

export interface Loaded {
  url: string;
  width: number;
  height: number;
}

export type LoadPicture = (url: string) => Promise<{ width: number; height: number }>;

export class PreviewQueue {
  private loading: string | null = null;
  private waiting: string | null = null;

  constructor(
    private readonly load: LoadPicture,
    private readonly done: (result: Loaded | { url: string; failed: true }) => void,
  ) {}

  ask(url: string): void {
    if (this.loading !== null) {
      this.waiting = url === this.loading ? null : url;
      return;
    }
    void this.run(url);
  }

  /** Forgets the waiting address (the photo changed). */
  drop(): void {
    this.waiting = null;
  }

  private async run(url: string): Promise<void> {
    this.loading = url;
    try {
      const size = await this.load(url);
      this.done({ url, ...size });
    } catch {
      this.done({ url, failed: true });
    }
    this.loading = null;
    const next = this.waiting;
    this.waiting = null;
    if (next !== null) void this.run(next);
  }
}

/** Loads a picture through an image element and answers its natural size. */
export function loadImage(url: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error('not drawn'));
    img.src = url;
  });
}
