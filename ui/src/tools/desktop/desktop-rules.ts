// What the Desktop and screen saver tool says about each system picture
// Vexlo may have set, and which "Put back" buttons it offers.

import type { OsStatus } from '../../lib/api/types';

export type RevertWhat = 'desktop' | 'lock' | 'saver' | 'daily' | 'all';

export interface OsButton {
  label: string;
  title: string;
  /** The part to put back, or "settings" for the lock screen's own settings. */
  does: RevertWhat | 'settings';
  enabled: boolean;
}

export interface OsRow {
  name: string;
  state: string;
  buttons: OsButton[];
}

/** The file name of a path, whichever separator it uses. */
function fileName(path: string): string {
  return path.split(/[\\/]/).filter((p) => p !== '').pop() ?? path;
}

function yours(ours: boolean, original: string | null, unknown: string): string {
  if (!ours) return 'Your own picture.';
  if (original) return `A picture set by Vexlo. Yours was ${fileName(original)}.`;
  return unknown ? `A picture set by Vexlo. ${unknown}` : 'A picture set by Vexlo.';
}

export function osRows(s: OsStatus): OsRow[] {
  const lockKnown = Boolean(s.lock.original);
  const rows: OsRow[] = [
    {
      name: 'Desktop picture',
      state: yours(s.desktop.ours, s.desktop.original, ''),
      buttons: s.desktop.ours
        ? [{ label: 'Put back', title: 'Put your own desktop picture back and stop changing it each day', does: 'desktop', enabled: true }]
        : [],
    },
    {
      name: 'Lock screen picture',
      state: yours(s.lock.ours, s.lock.original, 'Vexlo does not know which was yours.'),
      buttons: [
        ...(s.lock.ours
          ? [{
              label: 'Put back',
              title: lockKnown
                ? 'Put your own lock screen picture back and stop changing it each day'
                : 'Vexlo does not know which picture was yours: choose it in Windows settings',
              does: 'lock' as const,
              enabled: lockKnown,
            }]
          : []),
        { label: 'Settings', title: "Open Windows' lock screen settings, where a picture can be chosen", does: 'settings', enabled: true },
      ],
    },
    {
      name: 'Screen saver',
      state: s.saver.ours ? 'Vexlo is your screen saver.' : 'Vexlo is not your screen saver.',
      buttons: s.saver.ours
        ? [{ label: 'Put back', title: 'Give your own screen saver back (or none, if you had none)', does: 'saver', enabled: true }]
        : [],
    },
    {
      name: 'Daily photo',
      state: s.scheduled ? 'Changes the pictures each day.' : 'Not scheduled.',
      buttons: s.scheduled
        ? [{ label: 'Stop', title: 'Stop changing the pictures each day. The pictures now in place stay', does: 'daily', enabled: true }]
        : [],
    },
  ];
  return rows;
}

/** "Put everything back" is offered when anything is Vexlo's or scheduled. */
export function anythingOurs(s: OsStatus): boolean {
  return s.desktop.ours || s.lock.ours || s.saver.ours || s.scheduled;
}
