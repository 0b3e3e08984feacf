// What the details panel says about the cloud drive a file lies in.

import type { CloudFile } from '../lib/api/types';

const DRIVES: Record<string, string> = { onedrive: 'OneDrive', icloud: 'iCloud', google_drive: 'Google Drive' };

/** The "Cloud" row's text, or null when the row is left out. */
export function cloudText(c: CloudFile | null): string | null {
  if (!c) return null;
  const drive = DRIVES[c.source];
  if (!drive) return c.online_only ? 'Not downloaded' : null;
  return c.online_only ? `${drive}, not downloaded` : drive;
}
