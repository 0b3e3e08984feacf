// The Slideshow tool's rules: names, summaries, filter descriptions and
// moving one photo inside the strip.

import type { Folder, LiveFilter, PersonInfo, Slideshow } from '../../lib/api/types';
import { countText } from '../../lib/text/count';

export const NAME_MISSING = 'Type a name for the slideshow.';
export const NAME_TAKEN = 'A slideshow with that name already exists.';
export const ARRANGED_NOTE = 'Arranged by hand, so this slideshow now plays in that order.';
export const NAME_MAX = 80;

const key = (name: string) => name.trim().toLowerCase();

function taken(name: string, shows: readonly Slideshow[], except: number | null): boolean {
  return shows.some((s) => s.id !== except && key(s.name) === key(name));
}

/** Why a typed name cannot be used, or null when it can. */
export function nameProblem(name: string, shows: readonly Slideshow[], except: number | null = null): string | null {
  if (name.trim() === '') return NAME_MISSING;
  return taken(name, shows, except) ? NAME_TAKEN : null;
}

/** `base`, else `base 2`, `base 3`, … whichever is free first. */
export function freeName(base: string, shows: readonly Slideshow[]): string {
  if (!taken(base, shows, null)) return base;
  for (let n = 2; ; n++) if (!taken(`${base} ${n}`, shows, null)) return `${base} ${n}`;
}

/** The name of a copy: "{name} copy", then "{name} copy 2", … */
export function copyName(name: string, shows: readonly Slideshow[]): string {
  return freeName(`${name} copy`, shows);
}

/** A show's length: count × seconds each. */
export function durationText(seconds: number): string {
  if (seconds < 60) return `${seconds} s`;
  if (seconds < 3600) {
    const m = Math.floor(seconds / 60);
    const s = seconds % 60;
    return s === 0 ? `${m} min` : `${m} min ${s} s`;
  }
  const minutes = Math.round(seconds / 60);
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

export function summaryText(show: Pick<Slideshow, 'count' | 'seconds'>): string {
  return show.count === 0 ? 'no photos yet' : `${countText(show.count, 'photo')} · ${durationText(show.count * show.seconds)}`;
}

/** `order` with `id` taken out and put back at `at` among the others; null when nothing moves. */
export function moveTo(order: readonly number[], id: number, at: number): number[] | null {
  const from = order.indexOf(id);
  if (from < 0) return null;
  const others = order.filter((x) => x !== id);
  const place = Math.max(0, Math.min(at, others.length));
  if (place === from) return null;
  return [...others.slice(0, place), id, ...others.slice(place)];
}

/** The insertion index under the pointer: how many tile centres lie left of it. */
export function insertionIndex(centres: readonly number[], x: number): number {
  return centres.filter((c) => c < x).length;
}

/** A drop at insertion index `insert` of the tile at `from`, as a place among the others. */
export function dropPlace(from: number, insert: number): number {
  return insert > from ? insert - 1 : insert;
}

const LONG_MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const SHORT_MONTHS = LONG_MONTHS.map((m) => m.slice(0, 3));

function utc(t: number) {
  const d = new Date(t * 1000);
  return { y: d.getUTCFullYear(), m: d.getUTCMonth(), d: d.getUTCDate(), midnight: d.getUTCHours() === 0 && d.getUTCMinutes() === 0 && d.getUTCSeconds() === 0 };
}

const startOf = (y: number, m: number) => Date.UTC(y, m, 1) / 1000;
const shortDate = (p: { y: number; m: number; d: number }, withYear: boolean) =>
  `${p.d} ${SHORT_MONTHS[p.m]}${withYear ? ` ${p.y}` : ''}`;

/** Dates of a filter: a whole year, a whole month, a range, or one open end; `until` is exclusive. */
export function datesText(since: number | null, until: number | null): string | null {
  if (since === null && until === null) return null;
  if (since === null) return `until ${shortDate(utc(until! - 1), true)}`;
  if (until === null) return `from ${shortDate(utc(since), true)}`;
  const a = utc(since);
  if (a.midnight && a.d === 1) {
    if (a.m === 0 && until === startOf(a.y + 1, 0)) return String(a.y);
    if (until === startOf(a.y, a.m + 1)) return `${LONG_MONTHS[a.m]} ${a.y}`;
  }
  const b = utc(until - 1);
  return `${shortDate(a, a.y !== b.y)} to ${shortDate(b, true)}`;
}

function cameraText(camera: string): string {
  if (!camera.startsWith('vendor:')) return camera;
  const maker = camera.slice('vendor:'.length).trim();
  return maker === '' ? 'other cameras' : maker;
}

function lastPart(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

/** What a live show follows, as short parts; its own label when it has one. */
export function filterParts(f: LiveFilter | null, people: readonly PersonInfo[], folders: readonly Folder[]): string[] {
  if (!f) return ['everything'];
  if (f.label && f.label.trim() !== '') return [f.label.trim()];
  const parts: string[] = [];
  if (f.person !== null) parts.push(people.find((p) => p.id === f.person)?.name ?? 'a person');
  if (f.tag) parts.push(f.tag);
  if (f.utag) parts.push(f.utag);
  if (f.camera !== null) parts.push(cameraText(f.camera));
  if (f.folder_id !== null) {
    const folder = folders.find((x) => x.id === f.folder_id);
    parts.push(folder ? lastPart(folder.path) : 'a folder');
  }
  if (f.kind) parts.push(f.kind === 'video' ? 'videos' : 'photos');
  const dates = datesText(f.since, f.until);
  if (dates) parts.push(dates);
  if (f.bounds) parts.push('on the map');
  return parts.length > 0 ? parts : ['everything'];
}

export function filterDescription(f: LiveFilter | null, people: readonly PersonInfo[], folders: readonly Folder[]): string {
  return filterParts(f, people, folders).join(', ');
}

/** "Shows every matching photo, …" or "Shows the newest n matching photos, …". */
export function liveShowsText(show: Slideshow): string {
  const which = show.cap > 0 ? `the newest ${countText(show.cap, 'matching photo')}` : 'every matching photo';
  return `Shows ${which}, ${summaryText(show).toLowerCase()}.`;
}

export const SECONDS_CHOICES = [3, 5, 8, 10, 15, 30, 60] as const;

/** The seconds list, with the show's own value when it is none of these. */
export function secondsChoices(own: number): number[] {
  return [...new Set<number>([...SECONDS_CHOICES, own])].sort((a, b) => a - b);
}

export const CAP_CHOICES = [
  { cap: 30, label: 'newest 30' },
  { cap: 100, label: 'newest 100' },
  { cap: 500, label: 'newest 500' },
  { cap: 0, label: 'all of them' },
] as const;
