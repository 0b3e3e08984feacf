// Interface preferences: JSON values in the web view's local storage. Reading
// never fails (a bad or missing value gives the fallback); writing never throws.

import type { MediaKind } from './api/types';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readPreference<T>(key: string, fallback: T): T {
  try {
    const text = storage()?.getItem(key);
    if (text === null || text === undefined) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writePreference(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    /* storage full or unavailable: the preference is simply not kept */
  }
}

// Normalised readers of the preferences the frame uses.

export function kindPreference(): MediaKind | null {
  const v = readPreference<unknown>('kind', null);
  return v === 'photo' || v === 'video' ? v : null;
}

export type ViewerMode = 'window' | 'popout';

export function viewerModePreference(): ViewerMode {
  return readPreference<unknown>('viewerMode', 'window') === 'popout' ? 'popout' : 'window';
}

/** For the preferences whose default is true: anything but false counts as true. */
export function flagPreference(key: 'syncRemind' | 'groupByDate' | 'askOn' | 'askNames'): boolean {
  return readPreference<unknown>(key, true) !== false;
}

export function widthPreference(key: string, fallback: number): number {
  const v = readPreference<unknown>(key, fallback);
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}
