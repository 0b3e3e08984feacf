// The play dialog's screen choice: how screens are named, which one starts
// chosen, and which index the player is given.

import type { ScreenInfo } from '../../lib/api/types';

export function screenLabel(s: ScreenInfo, index: number): string {
  return `Screen ${index + 1} (${s.width} × ${s.height})${s.primary ? ', main' : ''}${s.current ? ', Vexlo is here' : ''}`;
}

/** The stored screen when it still exists, else the one Vexlo is on, else the first. */
export function chosenScreen(screens: readonly ScreenInfo[], stored: unknown): number {
  if (typeof stored === 'number' && Number.isInteger(stored) && stored >= 0 && stored < screens.length) return stored;
  return Math.max(0, screens.findIndex((s) => s.current));
}

/** A screen index only when it moves the show: full screen, two or more screens, not the one Vexlo is on. */
export function playScreen(screens: readonly ScreenInfo[], chosen: number, full: boolean): number | null {
  if (!full || screens.length < 2 || screens[chosen]?.current) return null;
  return chosen >= 0 && chosen < screens.length ? chosen : null;
}
