// Draws a poster for a video in the page: a frame near the start, at most
// 360 pixels on its longer side, sent to the back end as a JPEG.

import { api } from '../lib/api/commands';
import type { Photo } from '../lib/api/types';
import { mediaAddress } from '../lib/media';
import { PosterMaker, type DrawResult } from './poster-maker';

const TIME_LIMIT_MS = 8000;
const LONGEST_SIDE = 360;

function frameJpeg(video: HTMLVideoElement): Promise<Blob | null> {
  const scale = Math.min(1, LONGEST_SIDE / Math.max(video.videoWidth, video.videoHeight));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(video.videoWidth * scale));
  canvas.height = Math.max(1, Math.round(video.videoHeight * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) return Promise.resolve(null);
  ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.8));
}

export function drawPoster(photo: Photo): Promise<DrawResult> {
  return new Promise((resolve) => {
    const video = document.createElement('video');
    let settled = false;
    const finish = (r: DrawResult) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      video.removeAttribute('src');
      video.load();
      resolve(r);
    };
    const timer = setTimeout(() => finish('retry'), TIME_LIMIT_MS);
    video.muted = true;
    video.preload = 'metadata';
    video.crossOrigin = 'anonymous';
    video.onerror = () => finish('fail');
    video.onloadedmetadata = () => {
      const d = Number.isFinite(video.duration) ? video.duration : 2;
      video.currentTime = Math.min(1, d / 2);
    };
    video.onseeked = async () => {
      try {
        if (!video.videoWidth || !video.videoHeight) return finish('fail');
        const blob = await frameJpeg(video);
        if (!blob) return finish('fail');
        const bytes = Array.from(new Uint8Array(await blob.arrayBuffer()));
        await api.save_poster({ id: photo.id, bytes });
        finish('ok');
      } catch {
        finish('fail');
      }
    };
    video.src = mediaAddress().video(photo);
  });
}

export const posterMaker = new PosterMaker((v) => drawPoster(v as Photo));
