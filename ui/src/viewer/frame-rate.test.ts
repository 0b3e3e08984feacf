import { describe, expect, it } from 'vitest';
import { frameAt, measuredRate, preciseTime, stepTime } from './frame-rate';

const frames = (fps: number, n = 41, start = 3) => Array.from({ length: n }, (_, i) => start + i / fps);

describe('measured frame rate', () => {
  it.each([
    [frames(29.95), 29.97],
    [frames(25), 25],
    [frames(23.98), 23.976],
    [frames(24.01), 24],
    [frames(59.9), 59.94],
    [frames(27.3), 27.3],
    [frames(12.345), 12.35],
  ])('snaps or rounds', (times, want) => {
    expect(measuredRate(times)).toBe(want);
  });

  it('falls back to 30 with too few good samples', () => {
    expect(measuredRate([])).toBe(30);
    expect(measuredRate([0, 0.04, 0.08])).toBe(30);
    // Pauses and jumps are left out.
    expect(measuredRate([0, 1, 2, 2, 5, 9])).toBe(30);
  });

  it('looks only at the last 40 differences', () => {
    const times = [...frames(10, 50, 0), ...frames(24, 41, 10)];
    expect(measuredRate(times)).toBe(24);
  });
});

describe('frame stepping', () => {
  it.each([
    [0, 1, 25, 10, 1.5 / 25],
    [0, -1, 25, 10, 0.5 / 25],
    [9.99, 1, 25, 10, 249.5 / 25],
    [9.9, 5, 25, 10, 249.5 / 25],
    [1, 3, 25, null, 28.5 / 25],
  ])('t=%d step %d at %d fps (duration %s)', (t, n, rate, duration, want) => {
    expect(stepTime(t, n, rate, duration)).toBeCloseTo(want, 9);
  });

  it('counts frames with a small tolerance', () => {
    expect(frameAt(0.04, 25)).toBe(1);
    expect(frameAt(0.0399999, 25)).toBe(1);
    expect(frameAt(0.0399, 25)).toBe(0);
  });
});

describe('precise time', () => {
  it.each([
    [0, '0:00.000'],
    [1.5, '0:01.500'],
    [61.0415, '1:01.042'],
    [3723.004, '1:02:03.004'],
  ])('%d s', (t, want) => {
    expect(preciseTime(t)).toBe(want);
  });
});
