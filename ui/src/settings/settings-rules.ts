// The rules behind the settings that live in the page: how stored values are
// read back into their bounds, and the distance unit of the user's region.

import type { PerfReport } from '../lib/api/types';

export const RECENT_DAYS_DEFAULT = 30;

/** An integer 1..3650; anything else gives 30. */
export function normaliseRecentDays(v: unknown): number {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= 3650 ? n : RECENT_DAYS_DEFAULT;
}

export const RESCAN_CHOICES = [5, 15, 30, 60, 120] as const;

export interface NetworkRescan {
  on: boolean;
  minutes: number;
}

/** Minutes snapped to the nearest choice, ties to the earlier. */
export function normaliseNetworkRescan(v: unknown): NetworkRescan {
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  const on = o.on !== false;
  const m = typeof o.minutes === 'number' && Number.isFinite(o.minutes) ? o.minutes : 30;
  let best: number = RESCAN_CHOICES[0];
  for (const c of RESCAN_CHOICES) if (Math.abs(c - m) < Math.abs(best - m)) best = c;
  return { on, minutes: best };
}

export const EMAIL_CHOICES = [10, 15, 20, 25, 35] as const;

/** An integer 1..500 is kept (floored); anything else gives 20. */
export function normaliseEmailLimit(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 1 && v <= 500 ? Math.floor(v) : 20;
}

/** The list's choices, with the stored value among them when it is another. */
export function emailChoices(current: number): number[] {
  const all = new Set<number>([...EMAIL_CHOICES, current]);
  return [...all].sort((a, b) => a - b);
}

export interface TripPrefs {
  home: { lat: number; lon: number } | null;
  confirmed: boolean;
  radiusKm: number;
  minNights: number;
  stopKm: number;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function normaliseTrips(v: unknown): TripPrefs {
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  const h = (o.home && typeof o.home === 'object' ? o.home : null) as Record<string, unknown> | null;
  const home = h && finite(h.lat) && finite(h.lon) && Math.abs(h.lat) <= 90 && Math.abs(h.lon) <= 180 ? { lat: h.lat, lon: h.lon } : null;
  return {
    home,
    confirmed: home !== null && o.confirmed === true,
    radiusKm: finite(o.radiusKm) && o.radiusKm > 0 ? Math.min(o.radiusKm, 5000) : 50,
    minNights: finite(o.minNights) && o.minNights >= 0 ? Math.min(Math.floor(o.minNights), 365) : 1,
    stopKm: finite(o.stopKm) && o.stopKm > 0 ? Math.min(o.stopKm, 500) : 25,
  };
}

export const KM_PER_MILE = 1.609344;
const MILE_REGIONS = new Set(['US', 'GB', 'LR', 'MM']);

/** The region of a language tag: its own, else its likely one, else a two-letter suffix. */
export function regionOf(lang: string): string | null {
  try {
    const locale = new Intl.Locale(lang);
    const region = locale.region ?? locale.maximize().region;
    if (region) return region.toUpperCase();
  } catch {
    /* not a tag Intl reads */
  }
  const m = /[-_]([A-Za-z]{2})$/.exec(lang);
  return m ? m[1].toUpperCase() : null;
}

export type DistanceUnit = 'miles' | 'km';

export function distanceUnit(lang: string): DistanceUnit {
  const region = regionOf(lang);
  return region !== null && MILE_REGIONS.has(region) ? 'miles' : 'km';
}

/** A stored distance as shown: converted and rounded to one decimal. */
export function shownDistance(km: number, unit: DistanceUnit): number {
  return Math.round((unit === 'miles' ? km / KM_PER_MILE : km) * 10) / 10;
}

/** A typed distance back in kilometres. */
export function typedDistance(value: number, unit: DistanceUnit): number {
  return unit === 'miles' ? value * KM_PER_MILE : value;
}

export interface EffortLevel {
  name: string;
  text: string;
}

export const EFFORT_LEVELS: readonly EffortLevel[] = [
  { name: 'Gentle', text: 'One photo at a time, at the lowest priority. Everything else on your computer stays quick, and Vexlo takes the longest.' },
  { name: 'Light', text: 'A little more at once, still giving way to your other programs.' },
  { name: 'Balanced', text: 'The usual: a few photos at a time, giving way to other programs.' },
  { name: 'Quick', text: 'More photos at once, at normal priority. Other programs may slow down a little.' },
  { name: 'Fastest', text: 'As many at once as your computer can spare, at normal priority. Finishes soonest and uses the most memory.' },
];

/** The measured numbers of the effort line, joined with " · "; those not measured are left out. */
export function measuredText(r: Pick<PerfReport, 'photos_per_sec' | 'cpu_percent' | 'memory_mb'>): string {
  const parts: string[] = [];
  if (r.photos_per_sec !== null) parts.push(`${r.photos_per_sec.toFixed(1)} photos a second`);
  if (r.cpu_percent !== null) parts.push(`processor ${Math.round(r.cpu_percent)}%`);
  if (r.memory_mb !== null) {
    parts.push(r.memory_mb >= 1024 ? `memory ${(r.memory_mb / 1024).toFixed(1)} GB` : `memory ${Math.round(r.memory_mb)} MB`);
  }
  return parts.join(' · ');
}

/** A step's count or time: 100 or more rounded, smaller with one decimal; nothing measured is blank. */
export function stageNumber(n: number | null): string {
  if (n === null) return '';
  const tenths = Math.round(n * 10) / 10;
  return Math.abs(tenths) >= 100 ? String(Math.round(n)) : tenths.toFixed(1);
}

/** A moment in seconds since the work started, rounded. */
export function stageSeconds(n: number | null): string {
  return n === null ? '' : String(Math.round(n));
}

/** A longitude brought into −180..180. */
export function wrapLongitude(lon: number): number {
  const w = ((((lon + 180) % 360) + 360) % 360) - 180;
  return w === -180 && lon > 0 ? 180 : w;
}

/** A typed distance in the shown unit, back in kilometres and normalised as the trip settings keep it. */
export function typedTripDistance(text: string, unit: DistanceUnit): number {
  const v = Number(text);
  return Number.isFinite(v) && text.trim() !== '' ? typedDistance(v, unit) : NaN;
}
