import { describe, expect, it } from 'vitest';
import { activityPill, type ActivitySnapshot } from './activity';

const task = (kind: string, state: string) => ({ kind, state, done: 0, total: null, eta_secs: null });
const snap = (...tasks: ReturnType<typeof task>[]): ActivitySnapshot => ({ tasks, finished: [], eta_secs: null, now_ms: 0 });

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
