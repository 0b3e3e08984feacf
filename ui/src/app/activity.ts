// What the activity snapshot says about the background work: the pill, the
// overall line and one row per running task.

import { numberText, countText, capitalise } from '../lib/text/count';
import { middleEllipsis } from '../lib/text/path';
import { rateText, sizeText, speedText } from '../lib/text/size';
import { aboutTime } from '../lib/text/time';
import type { ActivitySnapshot, TaskSnapshot } from '../lib/api/types';

export type { ActivitySnapshot, TaskSnapshot } from '../lib/api/types';

/** Task kinds in display order, with their labels and count words. */
export const TASK_KINDS: ReadonlyArray<{ kind: string; label: string; unit: [string, string] }> = [
  { kind: 'scan', label: 'Finding your files', unit: ['file', 'files'] },
  { kind: 'read', label: 'Reading and fingerprinting files', unit: ['file', 'files'] },
  { kind: 'thumbnails', label: 'Making thumbnails', unit: ['thumbnail', 'thumbnails'] },
  { kind: 'auto_tags', label: 'Auto tags', unit: ['photo', 'photos'] },
  { kind: 'faces', label: 'Finding faces', unit: ['photo', 'photos'] },
  { kind: 'analysing', label: 'Analysing photos', unit: ['photo', 'photos'] },
  { kind: 'face_groups', label: 'Grouping people', unit: ['face', 'faces'] },
  { kind: 'duplicates', label: 'Looking for duplicates', unit: ['file', 'files'] },
  { kind: 'copy_to_master', label: 'Syncing', unit: ['item', 'items'] },
  { kind: 'models', label: 'Getting models', unit: ['file', 'files'] },
  { kind: 'face_models', label: 'Getting face models', unit: ['file', 'files'] },
  { kind: 'cloud_wait', label: 'Waiting for your cloud drive', unit: ['file', 'files'] },
  { kind: 'email', label: 'Preparing email', unit: ['photo', 'photos'] },
  { kind: 'export', label: 'Exporting', unit: ['item', 'items'] },
];

export function taskLabel(kind: string): string {
  return TASK_KINDS.find((k) => k.kind === kind)?.label ?? kind;
}

export type Pill = 'working' | 'error' | 'paused' | null;

const MODEL_KINDS = new Set(['models', 'face_models']);

/** A download of a model set. */
export function isModelTask(t: TaskSnapshot): boolean {
  return MODEL_KINDS.has(t.kind);
}

export function activeTasks(s: ActivitySnapshot | null): TaskSnapshot[] {
  return (s?.tasks ?? []).filter((t) => t.state !== 'done' && (!MODEL_KINDS.has(t.kind) || t.state === 'error'));
}

/**
 * Whether the library's own work goes on: a task other than a model download
 * that is not in error and has items left, or no known total. A task that
 * reached its total stays listed as running for a while; it has nothing left.
 */
export function libraryWorkLeft(s: ActivitySnapshot | null): boolean {
  return activeTasks(s).some(
    (t) => !isModelTask(t) && t.state !== 'error' && !(t.total !== null && t.total !== undefined && t.done >= t.total),
  );
}

export function activityPill(s: ActivitySnapshot | null): Pill {
  const active = activeTasks(s);
  if (active.length === 0) return null;
  if (active.some((t) => t.state === 'error')) return 'error';
  const held = active.filter((t) => t.kind !== 'cloud_wait');
  if (held.length > 0 && held.every((t) => t.state === 'paused')) return 'paused';
  return 'working';
}

const ORDER = new Map(TASK_KINDS.map((k, i) => [k.kind, i]));

function unitOf(kind: string): [string, string] {
  return TASK_KINDS.find((k) => k.kind === kind)?.unit ?? ['item', 'items'];
}

/** "{n} s" below a minute, else "{m} min {s} s". */
export function shortTime(secs: number): string {
  const s = Math.max(0, Math.round(secs));
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${s % 60} s`;
}

export interface CloudFile {
  name: string;
  detail: string;
}

export interface TaskRow {
  kind: string;
  state: string;
  label: string;
  counts: string;
  /** 0..1, or null when it cannot be known. */
  fraction: number | null;
  speed: string;
  timeLeft: string;
  explanation: string;
  /** The explanation in full, where the shown one is shortened. */
  explanationTitle: string;
  place: string | null;
  frames: [number, number] | null;
  cloud: { files: CloudFile[]; more: number; source: string } | null;
}

function fractionOf(t: TaskSnapshot): number | null {
  if (t.state === 'done') return 1;
  const clamp = (x: number) => Math.min(1, Math.max(0, x));
  if ((t.bytes_total ?? 0) > 0) return clamp((t.bytes_done ?? 0) / (t.bytes_total as number));
  if ((t.total ?? 0) > 0) return clamp(t.done / (t.total as number));
  return null;
}

function countsOf(t: TaskSnapshot): string {
  const [one, many] = unitOf(t.kind);
  const bytesDone = t.bytes_done ?? 0;
  const bytesTotal = t.bytes_total ?? null;
  if ((t.kind === 'models' || t.kind === 'face_models') && bytesTotal !== null) {
    return `${sizeText(bytesDone)} of ${sizeText(bytesTotal)}`;
  }
  let text: string;
  if (t.total !== null && t.total !== undefined) text = `${numberText(t.done)} of ${countText(t.total, one, many)}`;
  else if (t.kind === 'scan') text = `${countText(t.done, one, many)} found`;
  else text = numberText(t.done);
  if (bytesTotal !== null) text += `, ${sizeText(bytesDone)} of ${sizeText(bytesTotal)}`;
  else if (bytesDone > 0) text += `, ${sizeText(bytesDone)}`;
  return text;
}

function speedOf(t: TaskSnapshot): string {
  if ((t.bytes_per_sec ?? 0) > 0) return speedText(t.bytes_per_sec as number);
  if ((t.per_sec ?? 0) > 0) return rateText(t.per_sec as number, unitOf(t.kind)[1]);
  return '';
}

function explanationOf(t: TaskSnapshot): string {
  const wait = shortTime(t.waiting_secs ?? 0);
  switch (t.state) {
    case 'paused':
      return '';
    case 'error':
      return t.note ? `Problem: ${t.note}` : 'Something went wrong.';
    case 'waiting':
      if (t.kind === 'cloud_wait') return `Waited ${wait} for your cloud drive to download a file before Vexlo can read it.`;
      return `${t.note || 'Waiting'} · ${wait}`;
    case 'done': {
      const took = Math.max(0, ((t.finished_ms ?? 0) - (t.started_ms ?? 0)) / 1000);
      return `Took ${aboutTime(took)}.`;
    }
    default:
      if (t.current?.name) {
        const size = t.current.bytes !== null && t.current.bytes !== undefined ? sizeText(t.current.bytes) : '';
        return `Working on ${t.current.name}${size ? ` (${size})` : ''} for ${shortTime(t.current.secs ?? 0)}`;
      }
      if (t.kind === 'cloud_wait') return 'Your cloud drive (OneDrive, iCloud Drive) is downloading these files before Vexlo can read them.';
      return t.note ?? '';
  }
}

const PLACE_KINDS = new Set(['read', 'analysing', 'auto_tags', 'faces']);
const CLOUD_SOURCES = new Set(['onedrive', 'icloud', 'google_drive']);

export function taskRow(t: TaskSnapshot): TaskRow {
  const full = explanationOf(t);
  const place = PLACE_KINDS.has(t.kind) && t.place ? middleEllipsis(t.place.startsWith('cloud://') ? 'iCloud' : t.place, 64) : null;
  const step = t.state === 'running' && Array.isArray(t.current?.step) ? (t.current?.step as [number, number]) : null;
  let cloud: TaskRow['cloud'] = null;
  if (t.kind === 'cloud_wait') {
    const items = t.items ?? [];
    const source = items[0]?.source ?? '';
    cloud = {
      files: items.slice(0, 3).map((i) => ({
        name: i.name,
        detail: `${sizeText(i.bytes ?? 0)} · waited ${shortTime(i.secs ?? 0)}`,
      })),
      more: Math.max(0, items.length - 3),
      source: CLOUD_SOURCES.has(source) ? source : 'other',
    };
  }
  return {
    kind: t.kind,
    state: t.state,
    label: taskLabel(t.kind),
    counts: countsOf(t),
    fraction: fractionOf(t),
    speed: speedOf(t),
    timeLeft: t.state !== 'running' ? '' : t.eta_secs !== null && t.eta_secs !== undefined
      ? aboutTime(t.eta_secs) : t.per_sec === 0 ? 'No progress' : 'Estimating…',
    explanation: t.kind === 'scan' ? middleEllipsis(full, 72) : full,
    explanationTitle: full,
    place,
    frames: step,
    cloud,
  };
}

export interface ActivitySummary {
  pill: Pill;
  held: boolean;
  rows: TaskRow[];
  text: string;
  /** The estimate to remember for the next snapshot. */
  eta: number | null;
}

export function activitySummary(s: ActivitySnapshot | null, rememberedEta: number | null): ActivitySummary {
  const active = activeTasks(s);
  const pill = activityPill(s);
  const tasks = s?.tasks ?? [];
  const sorted = active
    .map((t, i) => ({ t, i }))
    .sort((a, b) =>
      Number(b.t.state === 'error') - Number(a.t.state === 'error') ||
      (ORDER.get(a.t.kind) ?? 99) - (ORDER.get(b.t.kind) ?? 99) ||
      a.i - b.i,
    )
    .map(({ t }) => t);
  const going = tasks.some((t) => t.state === 'running' || t.state === 'waiting');
  const eta = going ? (s?.eta_secs ?? rememberedEta) : null;
  let text: string;
  if (active.length === 0) {
    const finished = tasks.some((t) => t.state === 'done') || (s?.finished ?? []).length > 0;
    text = finished ? 'Everything is done.' : 'Nothing is running.';
  } else if (pill === 'error') text = 'Something needs attention.';
  else if (pill === 'paused') text = 'Paused.';
  else if (eta !== null && eta !== undefined) {
    const longest = [...sorted]
      .filter((t) => t.state === 'running')
      .sort((a, b) => (b.eta_secs ?? -1) - (a.eta_secs ?? -1))[0];
    const speed = longest ? speedOf(longest) : '';
    text = `${capitalise(aboutTime(eta))} left${speed ? ` · ${speed}` : ''}`;
  } else text = 'Estimating time…';
  return {
    pill,
    held: active.some((t) => t.kind !== 'cloud_wait' && t.state === 'paused'),
    rows: sorted.map(taskRow),
    text,
    eta,
  };
}

export const SLOTS = 5;

/** The rows the full list has room for, and how many were left out. */
export function fitRows(rows: readonly TaskRow[], compact: boolean): { shown: TaskRow[]; left: number } {
  if (compact) return { shown: [...rows], left: 0 };
  const cost = (r: TaskRow) => (r.frames || r.cloud ? 2 : 1);
  let used = rows.filter((r) => r.frames).reduce((n, r) => n + cost(r), 0);
  const shown: TaskRow[] = [];
  let full = false;
  for (const r of rows) {
    if (r.frames) {
      shown.push(r);
      continue;
    }
    if (!full && (used + cost(r) <= SLOTS || shown.length === 0)) {
      shown.push(r);
      used += cost(r);
    } else full = true;
  }
  return { shown, left: rows.length - shown.length };
}
