// The settings the assistant may change: what it is told about each, how a
// proposal is checked against it, and how an accepted change is applied.

import type { ViewerMode } from '../lib/prefs';
import type { NetworkRescan, TripPrefs } from '../settings/settings-rules';
import { RESCAN_CHOICES } from '../settings/settings-rules';

export interface AskValues {
  viewerMode: ViewerMode;
  emailLimitMb: number;
  recentDays: number;
  networkRescan: NetworkRescan;
  analysis: { tags: boolean; faces: boolean };
  trips: TripPrefs;
}

export interface AskHandlers {
  viewer: (mode: ViewerMode) => void;
  emailLimit: (mb: number) => void;
  recentDays: (days: number) => void;
  networkRescan: (r: NetworkRescan) => void;
  analysis: (o: { tags: boolean; faces: boolean }) => void;
  trips: (t: TripPrefs) => void;
}

type Value = number | boolean;

export interface SchemaEntry {
  key: string;
  label: string;
  type: 'choice' | 'int' | 'float' | 'bool';
  description: string;
  options?: { value: number; label: string }[];
  min?: number;
  max?: number;
  step?: number;
  current: Value;
  currentLabel: string;
  default: Value;
}

export function minutesLabel(n: number): string {
  if (n % 60 === 0) return n === 60 ? '1 hour' : `${n / 60} hours`;
  return `${n} minutes`;
}

const onOff = (v: boolean) => (v ? 'On' : 'Off');
const VIEWER_OPTIONS = [{ value: 0, label: 'The full window' }, { value: 1, label: 'A separate window' }];
const UNIT: Record<string, string> = {
  email_limit_mb: ' MB', recent_days: ' days', trip_radius_km: ' km', trip_min_nights: ' nights', trip_stop_km: ' km',
};

export function settingsSchema(v: AskValues): SchemaEntry[] {
  const viewer = v.viewerMode === 'popout' ? 1 : 0;
  return [
    {
      key: 'viewer_mode', label: 'Viewing', type: 'choice', options: VIEWER_OPTIONS, current: viewer,
      currentLabel: VIEWER_OPTIONS[viewer].label, default: 0,
      description: 'Settings, Viewing, the choice Open photos in. Where a photo opens when it is double-clicked in Browse: in the full window, or in a separate window that can stay open beside the main one.',
    },
    {
      key: 'email_limit_mb', label: 'Size limit of one message', type: 'int', min: 1, max: 500, step: 1,
      current: v.emailLimitMb, currentLabel: `${v.emailLimitMb} MB`, default: 20,
      description: 'Settings, Email, the box Size limit of one message. The most an email may carry, in megabytes. Bigger sets are offered smaller or split into several emails.',
    },
    {
      key: 'recent_days', label: 'Days counted as recent', type: 'int', min: 1, max: 3650, step: 1,
      current: v.recentDays, currentLabel: `${v.recentDays} days`, default: 30,
      description: 'Settings, Browsing, the box Days counted as recent. How many days back the Recent entry under When in Browse reaches.',
    },
    {
      key: 'network_rescan_minutes', label: 'How often network folders are checked', type: 'choice',
      options: RESCAN_CHOICES.map((m) => ({ value: m, label: minutesLabel(m) })),
      current: v.networkRescan.minutes, currentLabel: minutesLabel(v.networkRescan.minutes), default: 30,
      description: 'Settings, Photo folders, the list How often network folders are checked. Folders on network drives are not watched, so Vexlo looks through them again this often to find new photos.',
    },
    {
      key: 'analysis_tags', label: 'Auto tags', type: 'bool', current: v.analysis.tags, currentLabel: onOff(v.analysis.tags), default: true,
      description: 'Settings, Picture analysis, the Auto tags checkbox. Works out labels such as Beach or Dog from each picture, on this computer, listed under Auto tags in Browse. Turning it off stops the work and keeps what was found.',
    },
    {
      key: 'analysis_faces', label: 'People', type: 'bool', current: v.analysis.faces, currentLabel: onOff(v.analysis.faces), default: true,
      description: 'Settings, Picture analysis, the People checkbox (there is no setting called Find faces). Finds the faces in the photos and groups them into people, on this computer, so they can be named in the People tab; the People tab is only shown while this is on. Turning it off stops the work and keeps what was found.',
    },
    {
      key: 'trip_radius_km', label: 'Distance from home that counts as away (km)', type: 'float', min: 1, max: 5000,
      current: v.trips.radiusKm, currentLabel: `${v.trips.radiusKm} km`, default: 50,
      description: 'Settings, Trips, the box Distance from home that counts as away. Photos taken farther than this from home count as taken away, which makes trips.',
    },
    {
      key: 'trip_min_nights', label: 'Fewest nights away that make a trip', type: 'int', min: 0, max: 365, step: 1,
      current: v.trips.minNights, currentLabel: `${v.trips.minNights} nights`, default: 1,
      description: 'Settings, Trips, the box Fewest nights away that make a trip. Shorter times away are not listed as trips.',
    },
    {
      key: 'trip_stop_km', label: 'Distance within which photos are one stop (km)', type: 'float', min: 1, max: 500,
      current: v.trips.stopKm, currentLabel: `${v.trips.stopKm} km`, default: 25,
      description: 'Settings, Trips, the box Distance within which photos are one stop. Photos of a trip closer together than this count as one stop on its route.',
    },
  ];
}

export interface Change {
  key: string;
  label: string;
  value: Value;
  from: string;
  to: string;
}

function valueLabel(e: SchemaEntry, value: Value): string {
  if (e.type === 'choice') return e.options?.find((o) => o.value === value)?.label ?? String(value);
  if (e.type === 'bool') return onOff(value === true);
  return `${value}${UNIT[e.key] ?? ''}`;
}

function fits(e: SchemaEntry, value: unknown): value is Value {
  if (e.type === 'bool') return typeof value === 'boolean';
  if (typeof value !== 'number' || !Number.isFinite(value)) return false;
  if (e.type === 'choice' && !e.options?.some((o) => o.value === value)) return false;
  if (e.type === 'int' && !Number.isInteger(value)) return false;
  if (e.min !== undefined && value < e.min) return false;
  if (e.max !== undefined && value > e.max) return false;
  return true;
}

/** The proposals that name a setting, fit it and change it; a later one for a key replaces an earlier. */
export function validChanges(proposal: readonly { setting: string; value: unknown }[], values: AskValues): Change[] {
  const schema = settingsSchema(values);
  const out = new Map<string, Change>();
  for (const p of proposal) {
    const e = schema.find((s) => s.key === p.setting);
    if (!e || !fits(e, p.value) || p.value === e.current) continue;
    out.set(e.key, { key: e.key, label: e.label, value: p.value, from: e.currentLabel, to: valueLabel(e, p.value) });
  }
  return [...out.values()];
}

/** Hands each change to its setter; the switches and trip values go together. */
export function applyChanges(changes: readonly Change[], values: AskValues, h: AskHandlers): void {
  const get = (k: string) => changes.find((c) => c.key === k)?.value;
  for (const c of changes) {
    if (c.key === 'viewer_mode') h.viewer(c.value === 1 ? 'popout' : 'window');
    else if (c.key === 'email_limit_mb') h.emailLimit(c.value as number);
    else if (c.key === 'recent_days') h.recentDays(c.value as number);
    else if (c.key === 'network_rescan_minutes') h.networkRescan({ on: true, minutes: c.value as number });
  }
  if (get('analysis_tags') !== undefined || get('analysis_faces') !== undefined) {
    h.analysis({
      tags: (get('analysis_tags') as boolean | undefined) ?? values.analysis.tags,
      faces: (get('analysis_faces') as boolean | undefined) ?? values.analysis.faces,
    });
  }
  const radius = get('trip_radius_km');
  const nights = get('trip_min_nights');
  const stop = get('trip_stop_km');
  if (radius !== undefined || nights !== undefined || stop !== undefined) {
    h.trips({
      ...values.trips,
      radiusKm: (radius as number | undefined) ?? values.trips.radiusKm,
      minNights: (nights as number | undefined) ?? values.trips.minNights,
      stopKm: (stop as number | undefined) ?? values.trips.stopKm,
    });
  }
}
