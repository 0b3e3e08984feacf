// The filter chips of the Browse tool bar, the filter names of "Clear all",
// and the grid's text when a filtered view is empty.

import type { ActiveFilters, ViewFilter } from '../lib/api/types';
import { capitalise } from '../lib/text/count';
import { keyText } from './date-keys';

export type ChipId = 'tag' | 'picked' | 'utag' | 'person' | 'camera' | 'find' | 'missing' | 'share' | 'kind' | 'map' | 'folder' | 'trip' | 'recent' | 'period';

export interface Chip {
  id: ChipId;
  text: string;
  clear: string;
}

export interface FilterState {
  switches: ActiveFilters;
  view: ViewFilter;
  period: string | null;
  recent: boolean;
  recentDays: number;
  personName: (id: number) => string | null;
  folderName: (id: number) => string | null;
  cameraName: (camera: string) => string;
  foundLabel?: string | null;
  /** The folder filter is an open import source. */
  pendingImport?: boolean;
  /** The chosen trip's name ("unknown" when it is gone), or null without one. */
  tripName?: string | null;
}

export function recentText(days: number): string {
  return days === 1 ? 'Last day' : `Last ${days} days`;
}

/** "vendor:Canon" → "Canon", "vendor:" → "Misc", a model name as it is. */
export function cameraLabel(camera: string): string {
  if (!camera.startsWith('vendor:')) return camera;
  return camera.slice('vendor:'.length) || 'Misc';
}

export function filterChips(f: FilterState): Chip[] {
  const s = f.switches;
  const chips: Chip[] = [];
  if (s.tag) chips.push({ id: 'tag', text: `Auto tagged “${capitalise(s.tag)}”`, clear: 'Clear tag' });
  if (s.utag === 'picked') chips.push({ id: 'picked', text: 'Picked ★', clear: 'Show all photos again' });
  else if (s.utag?.startsWith('tag:')) chips.push({ id: 'utag', text: `Tagged “${s.utag.slice(4)}”`, clear: 'Clear tag' });
  if (s.person !== null) chips.push({ id: 'person', text: `Person “${f.personName(s.person) ?? 'unknown'}”`, clear: 'Clear person' });
  if (s.camera) chips.push({ id: 'camera', text: `Camera “${f.cameraName(s.camera)}”`, clear: 'Clear camera' });
  if (s.find) chips.push({ id: 'find', text: `Found: ${f.foundLabel || 'photos'}`, clear: 'Clear the found photos' });
  if (s.missing) chips.push({ id: 'missing', text: 'No location', clear: 'Show items with or without a location' });
  if (s.share === 'new') chips.push({ id: 'share', text: 'New, not yet synced', clear: 'Stop showing only the new items' });
  else if (s.share === 'private') chips.push({ id: 'share', text: 'Private', clear: 'Stop showing only the private items' });
  if (f.view.kind) chips.push({ id: 'kind', text: f.view.kind === 'photo' ? 'Photos only' : 'Videos only', clear: 'Show photos and videos' });
  if (f.view.bounds) chips.push({ id: 'map', text: 'In the map area', clear: 'Show everything, not just the map area' });
  if (f.view.folderId !== null) chips.push({ id: 'folder', text: `Folder “${f.folderName(f.view.folderId) ?? 'unknown'}”`, clear: 'Clear folder' });
  if (f.tripName) chips.push({ id: 'trip', text: `Trip “${f.tripName}”`, clear: 'Clear trip' });
  if (f.recent) chips.push({ id: 'recent', text: recentText(f.recentDays), clear: 'Show all dates' });
  else if (f.period) chips.push({ id: 'period', text: `Showing only ${keyText(f.period)}`, clear: 'Show all dates' });
  return chips;
}

/** The names the filters go by in "Clear all" and in saved sets. */
export function filterNames(f: FilterState): string[] {
  return filterChips(f)
    .filter((c) => c.id !== 'find')
    .map((c) => (c.id === 'picked' ? 'Picked' : c.text));
}

/** The grid's text for an empty view. */
export function emptyText(f: FilterState): string {
  const s = f.switches;
  if (f.pendingImport) return 'Nothing new here: everything from this source was imported before.';
  if (s.share === 'new') return 'Nothing here is waiting to be synced.';
  if (s.share === 'private') return 'Nothing here is private.';
  if (s.missing) return 'No photos or videos here are missing a location.';
  if (s.utag === 'picked') return 'Nothing is picked.';
  if (s.person !== null) return 'No photos of this person here.';
  if (s.tag || s.utag) return 'No photos with this tag here.';
  if (s.camera) return 'No photos from this camera here.';
  if (s.find) return 'None of the found photos are here.';
  if (f.period) return 'No photos or videos from this period here.';
  if (f.tripName) return 'No photos or videos from this trip here.';
  if (f.recent) return `No photos or videos in the ${recentText(f.recentDays).toLowerCase()}.`;
  const what = f.view.kind === 'video' ? 'videos' : f.view.kind === 'photo' ? 'photos' : 'photos or videos';
  return `No ${what} here yet.`;
}
