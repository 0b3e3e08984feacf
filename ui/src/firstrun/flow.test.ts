import { describe, expect, it } from 'vitest';
import type { Api } from '../lib/api/commands';
import type { FolderSuggestion, LoadProgress, TaskSnapshot } from '../lib/api/types';
import { AppModel } from '../app/app-model.svelte';
import { StatusModel } from '../app/status.svelte';
import { FirstRunFlow } from './flow.svelte';
import { notices } from '../lib/state/notices.svelte';

type Handler = (args: Record<string, unknown>) => unknown;

const task = (t: Pick<TaskSnapshot, 'kind' | 'state' | 'done' | 'total'>): TaskSnapshot => ({
  bytes_done: 0, bytes_total: null, per_sec: null, bytes_per_sec: null, eta_secs: null, started_ms: 0,
  finished_ms: null, waiting_secs: null, note: null, current: null, items: [], place: null, ...t,
});

function setup(handlers: Record<string, Handler>) {
  const calls: string[] = [];
  const api = new Proxy({} as Api, {
    get: (_t, name: string) => async (args: Record<string, unknown> = {}) => {
      calls.push(name);
      const h = handlers[name];
      if (!h) throw new Error(`${name} is not scripted`);
      return h(args);
    },
  });
  const listeners = new Map<string, (p: unknown) => void>();
  const emit = (name: string, payload: unknown) => listeners.get(name)?.(payload);
  const app = new AppModel(api);
  const status = new StatusModel();
  const flow = new FirstRunFlow(app, status, {
    api,
    onEvent: async (name, fn) => {
      listeners.set(name, fn as (p: unknown) => void);
      return () => listeners.delete(name);
    },
    chooseFolder: async () => null,
    pollMs: 5,
  });
  return { flow, app, status, emit, calls };
}

const view = {
  max_photo_id: () => 0,
  count_photos: (a: Record<string, unknown>) => (a.kind === 'video' ? 1 : 2),
  list_day_groups: () => [],
  list_folders: () => [],
  list_folder_info: () => [{ id: 5, path: '/home/a/Pictures', count: 3, feeds_master: false }],
  folder_states: () => [],
  photos_library_available: () => true,
  face_overview: () => ({ groups: 0, people: 0 }),
  set_analysis_options: () => null,
  scan_folders: () => ({ folder_ids: [5], queued: false }),
};

const suggestion = (path: string): FolderSuggestion => ({ path, name: path, kind: 'known', ticked: true, note: null, included_in: null });
const progress = (over: Partial<LoadProgress>): LoadProgress => ({
  photos: 3, pending: 0, pending_videos: 0, shown: 3, tagged: 0, scanned: 0, faces: 0, hashed: 3, duplicates: 0, ...over,
});
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await wait(5);
  expect(check()).toBe(true);
}

describe('first-run folder step', () => {
  it('applies count and found events that arrive before the suggestions', async () => {
    let answer!: (v: FolderSuggestion[]) => void;
    const t = setup({ ...view, suggest_folders: () => new Promise((r) => (answer = r)) });
    const started = t.flow.startFolderStep(false);
    await until(() => answer !== undefined);
    t.emit('suggestion-count', { path: '/home/a/Pictures', n: 42, capped: false });
    t.emit('suggestion-found', suggestion('/mnt/disk/DCIM'));
    t.emit('suggestion-found', suggestion('/home/a/Pictures/Trips'));
    answer([suggestion('/home/a/Pictures')]);
    await started;
    expect(t.flow.state).toBe('intro0');
    expect(t.flow.rows.map((r) => [r.path, r.count?.n ?? null])).toEqual([
      ['/home/a/Pictures', 42],
      ['/mnt/disk/DCIM', null],
    ]);
    t.emit('suggestions-done', null);
    expect(t.flow.searching).toBe(false);
  });

  it('shows a failed search on the error line and ends it', async () => {
    const t = setup({ ...view, suggest_folders: () => Promise.reject(new Error('Error: no home folder')) });
    await t.flow.startFolderStep(true);
    expect(t.flow.state).toBe('welcome');
    expect(t.flow.searching).toBe(false);
  });
});

describe('first-run scanning', () => {
  it('ends silently into Browse when adding finds nothing', async () => {
    const t = setup({ ...view, suggest_folders: () => [], load_progress: () => progress({ photos: 0 }) });
    await t.flow.startFolderStep(true);
    await t.flow.startFirstScan(['/empty']);
    expect(t.flow.state).toBe('scanning');
    await t.flow.onScanDone(0);
    expect(t.flow.state).toBe('off');
    await wait(0);
    expect(t.calls).toContain('max_photo_id');
  });

  it('with both analyses off still waits for hashing and the library work, but not for a model download', async () => {
    let p = progress({ hashed: 1 });
    const t = setup({ ...view, suggest_folders: () => [], load_progress: () => p });
    t.app.analysis = { tags: false, faces: false };
    t.status.activity = { tasks: [task({ kind: 'duplicates', state: 'running', done: 1, total: 3 })], finished: [], eta_secs: null, now_ms: 0 };
    await t.flow.startFirstScan(['/home/a/Pictures']);
    await t.flow.onScanDone(3);
    expect(t.flow.state).toBe('analysing');
    p = progress({ hashed: 3 });
    await wait(30);
    expect(t.flow.state).toBe('analysing');
    // A finished task stays listed as running a while; a model download in error goes on in the background.
    t.status.activity = {
      tasks: [
        task({ kind: 'duplicates', state: 'running', done: 3, total: 3 }),
        task({ kind: 'face_models', state: 'error', done: 0, total: null }),
      ],
      finished: [], eta_secs: null, now_ms: 0,
    };
    await until(() => t.flow.state === 'allset');
    expect(t.flow.summary).toMatchObject({ photos: 2, videos: 1, folderCount: 1, faces: false });
    expect(t.flow.summary?.folders).toEqual([{ label: 'Pictures', count: '3 items' }]);
  });

  it('waits for a switched-on analysis only while its models work and it has photos left', async () => {
    const cases: Array<{ what: string; analysis: { models: string; error: string | null } | null; tagged: number; ends: boolean }> = [
      { what: 'no status: the service is not in this build', analysis: null, tagged: 0, ends: true },
      { what: 'the service is off', analysis: { models: 'off', error: null }, tagged: 0, ends: true },
      { what: 'models still downloading: they carry on in the background', analysis: { models: 'downloading', error: null }, tagged: 0, ends: true },
      { what: 'models still to download', analysis: { models: 'missing', error: null }, tagged: 0, ends: true },
      { what: 'the models could not be had', analysis: { models: 'error', error: 'No network connection' }, tagged: 0, ends: true },
      { what: 'ready but failing', analysis: { models: 'ready', error: 'The models keep failing' }, tagged: 0, ends: true },
      { what: 'ready, not caught up', analysis: { models: 'ready', error: null }, tagged: 2, ends: false },
      { what: 'ready and caught up', analysis: { models: 'ready', error: null }, tagged: 3, ends: true },
    ];
    for (const c of cases) {
      const t = setup({ ...view, suggest_folders: () => [], load_progress: () => progress({ tagged: c.tagged }) });
      t.app.analysis = { tags: true, faces: false };
      t.status.analysis = c.analysis as typeof t.status.analysis;
      t.status.activity = { tasks: [], finished: [], eta_secs: null, now_ms: 0 };
      await t.flow.startFirstScan(['/home/a/Pictures']);
      await t.flow.onScanDone(3);
      await wait(40);
      if (c.ends) await until(() => t.flow.state === 'allset');
      expect(t.flow.state, c.what).toBe(c.ends ? 'allset' : 'analysing');
      t.flow.end();
    }
  });

  it('stays in the background when Close comes while the scan is ending', async () => {
    const waiting: Array<(p: LoadProgress) => void> = [];
    const t = setup({ ...view, load_progress: () => new Promise<LoadProgress>((r) => waiting.push(r)) });
    await t.flow.startFirstScan(['/home/a/Pictures']);
    const ending = t.flow.onScanDone(3);
    await wait(20);
    t.flow.toBackground();
    waiting.forEach((r) => r(progress({})));
    await ending;
    expect(t.flow.state).toBe('background');
  });

  it('ends the flow with the error shown when the scan cannot start', async () => {
    const t = setup({ ...view, scan_folders: () => { throw new Error('Error: Folder not found: /gone'); } });
    await t.flow.startFirstScan(['/gone']);
    expect(t.flow.state).toBe('off');
    expect(t.app.scanning).toBe(false);
    expect(notices.list.map((n) => n.text)).toContain('Folder not found: /gone');
    await t.flow.onScanDone(0);
    expect(t.flow.state).toBe('off');
  });

  it('keeps the earlier analysis choices when they cannot be applied, and scans anyway', async () => {
    const t = setup({ ...view, set_analysis_options: () => { throw new Error('not now'); }, load_progress: () => progress({}) });
    t.app.analysis = { tags: true, faces: true };
    t.flow.choices = { tags: false, faces: false };
    await t.flow.startWithChoices();
    expect(t.app.analysis).toEqual({ tags: true, faces: true });
    expect(t.calls).toContain('scan_folders');
    expect(t.flow.state).toBe('scanning');
    t.flow.end();
  });

  it('keeps an item offered by the scan and again by the analysis once, as the newest', async () => {
    const t = setup({ ...view, load_progress: () => progress({ photos: 3, pending: 3 }) });
    await t.flow.startFirstScan(['/a']);
    for (const id of [1, 2, 1, 3, 2]) t.flow.offerLatest({ id, mtime: 0, size: 0 });
    t.flow.offerLatest('not an item');
    expect(t.flow.latest.map((i) => (i as { id?: number }).id ?? null)).toEqual([null, 2, 3, 1]);
    t.flow.end();
  });

  it('collects each distinct scan error once for the summary', async () => {
    const t = setup({ ...view, load_progress: () => progress({}) });
    await t.flow.startFirstScan(['/a']);
    t.flow.addProblem('Folder not found: /a');
    t.flow.addProblem('Folder not found: /a');
    t.flow.addProblem('Permission denied: /b');
    expect(t.flow.problems).toEqual(['Folder not found: /a', 'Permission denied: /b']);
  });
});
