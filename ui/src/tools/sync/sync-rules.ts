// The sync panel's texts: where the copies go, what is waiting and how the
// last run went.

import type { CopierStatus, SyncReport } from '../../lib/api/types';
import { countText, numberText } from '../../lib/text/count';

/** The sync folder, its own separator and the subfolder with its slashes turned into that separator. */
export function copiesPath(master: string, subfolder: string | null): string {
  const base = master.replace(/[\\/]+$/, '') || master;
  const sub = (subfolder ?? '').trim();
  if (sub === '') return base;
  const sep = base.includes('\\') ? '\\' : '/';
  return `${base}${sep}${sub.replaceAll('/', sep)}`;
}

export function waitingText(s: CopierStatus): string {
  if (s.running) return 'Syncing. The Processing button at the top right shows how far it has got.';
  if (s.pending === 0) return 'Nothing is waiting to be synced.';
  return `${countText(s.pending, 'item')} ${s.pending === 1 ? 'is' : 'are'} waiting to be synced.`;
}

function amountText(mb: number): string {
  return mb >= 1000 ? `${(mb / 1000).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}

function timeText(seconds: number): string {
  if (seconds < 60) return `${seconds} s`;
  return `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
}

export function lastSyncText(last: SyncReport): string {
  const parts = [
    [last.copied, 'synced'],
    [last.already, 'already there'],
    [last.failed, 'failed'],
  ]
    .filter(([n]) => n !== 0)
    .map(([n, word]) => `${numberText(n as number)} ${word}`);
  const mb = last.bytes / 1_000_000;
  const speed =
    last.copied > 0 && last.seconds >= 1
      ? ` (${amountText(mb)} in ${timeText(last.seconds)}, ${(mb / last.seconds).toFixed(1)} MB/s)`
      : '';
  const stopped = last.paused !== null ? ` Stopped: ${last.paused}.` : '';
  return `Last sync: ${parts.length > 0 ? parts.join(', ') : 'nothing to sync'}${speed}.${stopped}`;
}

/** The start-up reminder's sentence about the items waiting for `folder`. */
export function reminderText(pending: number, folder: string): string {
  const count = countText(pending, 'item');
  return pending === 1
    ? `${count} is new and not yet synced to ${folder}. Before syncing, look through it and mark any you do not want synced as private.`
    : `${count} are new and not yet synced to ${folder}. Before syncing, look through them and mark any you do not want synced as private.`;
}

/** Offered once a start: with a sync folder, something waiting, the reminder on and nothing else going on. */
export function remindNow(s: { master: string | null; pending: number; remind: boolean; busy: boolean }): boolean {
  return s.master !== null && s.pending > 0 && s.remind && !s.busy;
}
