// The viewer's pictures, loaded and decoded before they are shown (so the
// window never decodes one while it paints), the neighbours' ahead of time.
// Only the few most recently asked for are kept.

export interface Picture {
  image: HTMLImageElement;
  /** performance.now() when the bytes had arrived, and when the picture was decoded. */
  loaded: number;
  decoded: number;
}

export type PictureLoader = (src: string) => Promise<Picture>;

/** Loads and decodes one picture in the page. */
export function decodePicture(src: string): Promise<Picture> {
  const image = new Image();
  image.decoding = 'async';
  const loaded = new Promise<number>((resolve, reject) => {
    image.onload = () => resolve(performance.now());
    image.onerror = () => reject(new Error(`${src} could not be loaded`));
  });
  image.src = src;
  return loaded.then(async (at) => {
    await image.decode();
    return { image, loaded: at, decoded: performance.now() };
  });
}

export class PictureCache {
  // In the order last asked for, the most recent last.
  private readonly pictures = new Map<string, Promise<Picture>>();

  constructor(
    private readonly limit: number,
    private readonly loader: PictureLoader = decodePicture,
  ) {}

  get size(): number {
    return this.pictures.size;
  }

  load(src: string): Promise<Picture> {
    let p = this.pictures.get(src);
    if (p) {
      this.pictures.delete(src);
    } else {
      p = this.loader(src);
      // A picture that failed is asked for again the next time.
      const made = p;
      made.catch(() => this.forget(src, made));
    }
    this.pictures.set(src, p);
    for (const old of this.pictures.keys()) {
      if (this.pictures.size <= this.limit) break;
      this.pictures.delete(old);
    }
    return p;
  }

  /** Loads and decodes a picture ahead of its showing: a failure is told when it is shown. */
  warm(src: string): void {
    const p = this.load(src);
    p.catch(() => this.forget(src, p));
  }

  private forget(src: string, p: Promise<Picture>): void {
    if (this.pictures.get(src) === p) this.pictures.delete(src);
  }

  clear(): void {
    this.pictures.clear();
  }
}
