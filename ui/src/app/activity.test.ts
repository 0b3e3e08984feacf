import { describe, expect, it } from 'vitest';
import { activityPill, activitySummary, fitRows, taskRow, type ActivitySnapshot, type TaskSnapshot } from './activity';

const full = (t: Partial<TaskSnapshot>): TaskSnapshot => ({
  kind: 'read', state: 'running', done: 0, total: null, eta_secs: null, bytes_done: 0, bytes_total: null,
  per_sec: null, bytes_per_sec: null, started_ms: 0, finished_ms: null, waiting_secs: null, note: null,
  current: null, items: [], place: null, ...t,
});
// Kinds and states as the page may meet them, known or not.
const task = (kind: string, state: string) => full({ kind: kind as TaskSnapshot['kind'], state: state as TaskSnapshot['state'] });
const snap = (...tasks: TaskSnapshot[]): ActivitySnapshot => ({ tasks, finished: [], eta_secs: null, now_ms: 0 });

describe('activity pill', () => {
  it.each([
    [null, null],
    [snap(), null],
    [snap(task('scan', 'done')), null],
    [snap(task('models', 'running')), null],
    [snap(task('models', 'error')), 'error'],
    [snap(task('scan', 'running')), 'working'],
    [snap(task('analysis', 'paused'), task('cloud_wait', 'running')), 'paused'],
    [snap(task('analysis', 'paused'), task('scan', 'running')), 'working'],
    [snap(task('cloud_wait', 'paused')), 'working'],
    [snap(task('scan', 'error'), task('analysis', 'paused')), 'error'],
  ])('%j gives %s', (s, want) => {
    expect(activityPill(s)).toBe(want);
  });
});

describe('activity summary', () => {
  it('a model download alone shows no pill; in error it needs attention', () => {
    const quiet = activitySummary(snap(task('models', 'running')), null);
    expect([quiet.pill, quiet.text, quiet.rows.length]).toEqual([null, 'Nothing is running.', 0]);
    expect(activitySummary({ ...snap(), finished: [task('scan', 'done')] }, null).text).toBe('Everything is done.');
    const failed = activitySummary(snap(task('models', 'error')), null);
    expect([failed.pill, failed.text]).toEqual(['error', 'Something needs attention.']);
  });

  it('orders errors first, then by kind, and remembers the estimate while work goes on', () => {
    const s = { ...snap(), tasks: [full({ kind: 'faces' }), full({ kind: 'scan', state: 'error' }), full({ kind: 'read', eta_secs: 90, per_sec: 2.5 })] };
    const a = activitySummary({ ...s, eta_secs: 3700 }, null);
    expect(a.rows.map((r) => r.kind)).toEqual(['scan', 'read', 'faces']);
    const working = { ...s, tasks: s.tasks.filter((t) => t.state !== 'error') };
    const b = activitySummary({ ...working, eta_secs: 3700 }, null);
    expect(b.text).toBe('About 1 h 2 min left · 2.5 files/s');
    expect(activitySummary(working, b.eta).text).toBe('About 1 h 2 min left · 2.5 files/s');
    expect(activitySummary(snap(), b.eta).eta).toBeNull();
    expect(activitySummary(working, null).text).toBe('Estimating time…');
  });

  it('reads a row: the fraction by bytes, counts, speed, time left and explanation', () => {
    const r = taskRow(full({ done: 3, total: 10, bytes_done: 512, bytes_total: 1024, bytes_per_sec: 2048, current: { name: 'a.jpg', bytes: 2048, secs: 75, source: '', step: null } }));
    expect(r.fraction).toBe(0.5);
    expect(r.counts).toBe('3 of 10 files, 512 B of 1.0 KB');
    expect(r.speed).toBe('2.0 KB/s');
    expect(r.timeLeft).toBe('Estimating…');
    expect(r.explanation).toBe('Working on a.jpg (2.0 KB) for 1 min 15 s');
    expect(taskRow(full({ kind: 'scan', done: 40 })).counts).toBe('40 files found');
    expect(taskRow(full({ kind: 'face_models', bytes_done: 1024, bytes_total: 4096 })).counts).toBe('1.0 KB of 4.0 KB');
    expect(taskRow(full({ per_sec: 0 })).timeLeft).toBe('No progress');
    expect(taskRow(full({ state: 'error' })).explanation).toBe('Something went wrong.');
    expect(taskRow(full({ state: 'waiting', note: 'Waiting for the scan', waiting_secs: 5 })).explanation).toBe('Waiting for the scan · 5 s');
    expect(taskRow(full({ state: 'done', started_ms: 0, finished_ms: 30_000 })).explanation).toBe('Took under a minute.');
  });

  it('fits ten rows into five slots, keeping rows with video frames', () => {
    const rows = Array.from({ length: 10 }, (_, i) => taskRow(full({ kind: i === 9 ? 'faces' : 'read', current: i === 9 ? { name: 'v.mp4', bytes: 1, secs: 1, source: '', step: [2, 8] } : null })));
    const { shown, left } = fitRows(rows, false);
    expect(shown.length).toBe(4);
    expect(shown.at(-1)?.frames).toEqual([2, 8]);
    expect(left).toBe(6);
    expect(fitRows(rows, true).left).toBe(0);
  });
});
