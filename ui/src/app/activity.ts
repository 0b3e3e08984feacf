// What the activity snapshot says about the background work as a whole.

export interface TaskSnapshot {
  kind: string;
  state: string;
  done: number;
  total: number | null;
  eta_secs: number | null;
  [key: string]: unknown;
}

export interface ActivitySnapshot {
  tasks: TaskSnapshot[];
  finished: TaskSnapshot[];
  eta_secs: number | null;
  now_ms: number;
}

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

export function activeTasks(s: ActivitySnapshot | null): TaskSnapshot[] {
  return (s?.tasks ?? []).filter((t) => t.state !== 'done' && (!MODEL_KINDS.has(t.kind) || t.state === 'error'));
}

export function activityPill(s: ActivitySnapshot | null): Pill {
  const active = activeTasks(s);
  if (active.length === 0) return null;
  if (active.some((t) => t.state === 'error')) return 'error';
  const held = active.filter((t) => t.kind !== 'cloud_wait');
  if (held.length > 0 && held.every((t) => t.state === 'paused')) return 'paused';
  return 'working';
}
