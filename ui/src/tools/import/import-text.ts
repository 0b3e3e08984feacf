// The sentences and small rules of the import tool, apart from the screens so
// they can be checked on their own.

import type { Folder, ImportExtract, KeepProgress, KeepReport, OpenSource, ZipLook } from '../../lib/api/types';
import { countText } from '../../lib/text/count';
import { sizeText } from '../../lib/text/size';

/** "3 photos", "3 photos and 1 video": only the kinds there are. */
export function kindsText(photos: number, videos: number): string {
  const parts: string[] = [];
  if (photos > 0) parts.push(countText(photos, 'photo'));
  if (videos > 0) parts.push(countText(videos, 'video'));
  return parts.join(' and ');
}

export function zipSummary(z: ZipLook): string {
  const others = z.other > 0 ? ` ${countText(z.other, 'other file')} will be left out.` : '';
  if (z.photos + z.videos === 0) return `There are no photos or videos in this zip.${others}`;
  return `${kindsText(z.photos, z.videos)}, ${sizeText(z.bytes)}.${others}`;
}

export function zipProblems(z: ZipLook): string[] {
  const out: string[] = [];
  const one = (n: number, single: string, many: string) => {
    if (n === 1) out.push(single);
    else if (n > 1) out.push(many.replace('{n}', String(n)));
  };
  one(z.unsafe_names, '1 entry has an unsafe name and will be skipped.', '{n} entries have unsafe names and will be skipped.');
  one(z.encrypted, '1 entry is encrypted and will be skipped.', '{n} entries are encrypted and will be skipped.');
  one(
    z.too_big,
    '1 entry expands far more than it should and will be skipped.',
    '{n} entries expand far more than they should and will be skipped.',
  );
  if (z.archives > 0) out.push(`${countText(z.archives, 'zip')} inside this zip will not be opened.`);
  return out;
}

/** The free-space line: null when there is nothing to extract. */
export function zipSpace(z: ZipLook): { text: string; error: boolean } | null {
  if (z.photos + z.videos === 0) return null;
  if (z.fits) return { text: `Needs ${sizeText(z.bytes)}. ${sizeText(z.free)} is free where the Inbox is.`, error: false };
  return { text: `Needs ${sizeText(z.bytes)} but only ${sizeText(z.free)} is free where the Inbox is.`, error: true };
}

export function zipWhyNot(z: ZipLook): string | null {
  if (z.photos + z.videos === 0) return 'There is nothing to extract';
  if (!z.fits) return 'There is not enough free space for this zip';
  return null;
}

export function resultSentence(r: KeepReport): string {
  if (r.stopped && r.copied + r.already === 0) return 'Stopped before anything was imported.';
  const parts: string[] = [];
  if (r.copied > 0) parts.push(`Imported ${countText(r.copied, 'item')} (${sizeText(r.bytes)}).`);
  if (r.already > 0) parts.push(`${r.already} ${r.already === 1 ? 'was' : 'were'} already in your folder.`);
  if (r.failed > 0) parts.push(`${r.failed} could not be imported.`);
  if (parts.length === 0) return r.stopped ? 'Stopped before anything was imported.' : 'Nothing was imported.';
  return (r.stopped ? ['Stopped.', ...parts] : parts).join(' ');
}

/** Where imported photos go: the current choice while it is a folder, else the remembered one, the sync folder, the first. */
export function chooseDestination(
  current: number | null,
  folders: readonly Folder[],
  stored: unknown,
  syncFolder: string | null,
): number | null {
  if (current !== null && folders.some((f) => f.id === current)) return current;
  if (typeof stored === 'number' && folders.some((f) => f.id === stored)) return stored;
  const sync = syncFolder === null ? undefined : folders.find((f) => f.path === syncFolder);
  if (sync) return sync.id;
  return folders[0]?.id ?? null;
}

/** Percent of bytes, rounded and never above 100. */
export function percent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((done / total) * 100));
}

export function keepProgressText(p: KeepProgress | null): string {
  return p && p.total > 0 ? `${p.done} of ${p.total}` : 'Starting…';
}

export function extractProgressText(p: ImportExtract | null): string {
  return p && p.total > 0 ? `Extracting ${p.done} of ${p.total}…` : 'Extracting…';
}

/** The "Found:" line while a source is read or extracted. */
export function foundWhileReading(extract: ImportExtract | null, seen: number | null): string {
  if (extract) {
    return `${countText(extract.photos, 'photo')}, ${countText(extract.videos, 'video')} (${sizeText(extract.bytes_done)} of ${sizeText(extract.bytes_total)})`;
  }
  if (seen !== null) return countText(seen, 'photo or video', 'photos or videos');
  return 'Starting…';
}

export function foundWhenRead(s: OpenSource): string {
  const { photos, videos, bytes } = s.summary;
  if (photos + videos === 0) return 'No photos or videos';
  return `${kindsText(photos, videos)} (${sizeText(bytes)})`;
}

function trimmedPath(p: string): string {
  return p.replace(/[\\/]+$/, '').toLowerCase();
}

/** A folder or drive shows its path under the label unless the label already holds it. */
export function showPathUnderLabel(s: OpenSource): boolean {
  if (s.inbox) return false;
  return !s.label.toLowerCase().replace(/[\\/]+$/, '').includes(trimmedPath(s.path));
}
