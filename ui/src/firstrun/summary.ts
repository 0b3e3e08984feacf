// Texts of the closing summary of the first-run flow.

import { countText } from '../lib/text/count';

export function tookText(ms: number): string {
  const secs = Math.max(0, Math.floor(ms / 1000));
  return secs < 60 ? countText(secs, 'second') : countText(Math.floor(secs / 60), 'minute');
}

export interface SummaryCounts {
  photos: number;
  videos: number;
  folders: number;
  tookMs: number;
}

export function summaryTitle(c: SummaryCounts): string {
  const total = c.photos + c.videos;
  return total === 0 ? 'Nothing was found' : `All set — ${countText(total, 'item')} found`;
}

export function summaryDetail(c: SummaryCounts): string {
  if (c.photos + c.videos === 0) return 'Vexlo did not find any photos or videos in the folders you chose.';
  return `${countText(c.photos, 'photo')} and ${countText(c.videos, 'video')}, in ${countText(c.folders, 'folder')}. That took ${tookText(c.tookMs)}.`;
}

export function problemsHeading(n: number): string {
  return n === 1 ? 'One folder could not be read:' : 'Some folders could not be read:';
}
