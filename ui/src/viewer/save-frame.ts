// Saving the frame on screen of a video as a new library photo.

import { saveVideoFrame } from '../lib/api/commands';

export async function frameToJpeg(video: HTMLVideoElement): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('The frame could not be drawn.');
  ctx.drawImage(video, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.95));
  if (!blob || blob.size === 0) throw new Error('The frame could not be drawn.');
  return blob;
}

export async function saveFrame(video: HTMLVideoElement, videoId: number): Promise<{ id: number; blob: Blob }> {
  const blob = await frameToJpeg(video);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const saved = await saveVideoFrame(bytes, videoId, video.currentTime * 1000);
  return { id: saved.id, blob };
}
