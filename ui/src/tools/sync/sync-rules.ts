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
