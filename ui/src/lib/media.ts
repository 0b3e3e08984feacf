// Addresses of the `vexlo` scheme. The version query carries the file's
// modification time and size, so a changed file never reuses a cached picture.
// Videos may come from a base of their own (the desktop host's player).

import { shell } from './shell';

export interface MediaFile {
  id: number;
  mtime: number;
  size: number;
}

export type ThumbClass = 'grid' | 'view';

export function makeMedia(base: string, videoBase: string = base) {
  const version = (p: MediaFile) => `v=${p.mtime}-${p.size}`;
  const retry = (n?: number) => (n ? `&r=${n}` : '');
  return {
    thumbnail: (cls: ThumbClass, p: MediaFile, n?: number) => `${base}/${cls}/${p.id}?${version(p)}${retry(n)}`,
    poster: (p: MediaFile, n?: number) => `${base}/poster/${p.id}?${version(p)}${retry(n)}`,
    video: (p: MediaFile) => `${videoBase}/video/${p.id}?${version(p)}`,
    face: (faceId: number, size?: number) => `${base}/face/${faceId}${size ? `?s=${size}` : ''}`,
    editPreview: (p: MediaFile, query: string) => `${base}/edit/${p.id}?${query}&${version(p)}`,
    tileTemplate: () => `${base}/tile/{z}/{x}/{y}`,
    mosaicTile: (z: number, x: number, y: number, key: string) =>
      `${base}/mosaic/${z}/${x}/${y}?v=${encodeURIComponent(key)}`,
  };
}

export type Media = ReturnType<typeof makeMedia>;

let media: Media | null = null;

export function mediaAddress(): Media {
  media ??= makeMedia(shell().mediaBase, shell().videoBase);
  return media;
}
