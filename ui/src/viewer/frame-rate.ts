// Frame stepping for videos: the frame rate is measured from the media times
// of presented frames, since the page has no other way to learn it.

export const RATE_SAMPLES = 40;
export const DEFAULT_RATE = 30;
const COMMON_RATES = [23.976, 24, 25, 29.97, 30, 47.952, 48, 50, 59.94, 60];

/** The frame rate from the media times of consecutive presented frames. */
export function measuredRate(times: readonly number[]): number {
  const diffs: number[] = [];
  for (let i = Math.max(1, times.length - RATE_SAMPLES); i < times.length; i++) {
    const d = times[i] - times[i - 1];
    if (d > 0 && d < 0.2) diffs.push(d);
  }
  if (diffs.length < 3) return DEFAULT_RATE;
  diffs.sort((a, b) => a - b);
  const mid = diffs.length >> 1;
  const median = diffs.length % 2 ? diffs[mid] : (diffs[mid - 1] + diffs[mid]) / 2;
  const rate = 1 / median;
  const nearest = COMMON_RATES.reduce((a, b) => (Math.abs(b - rate) < Math.abs(a - rate) ? b : a));
  if (Math.abs(rate - nearest) <= nearest * 0.01) return nearest;
  return Math.round(rate * 100) / 100;
}

export function frameAt(t: number, rate: number): number {
  return Math.floor(t * rate + 0.001);
}

/** The time to seek to for a step of `n` frames: the middle of the target frame. */
export function stepTime(t: number, n: number, rate: number, duration: number | null): number {
  let frame = Math.max(0, frameAt(t, rate) + n);
  if (duration !== null && Number.isFinite(duration) && duration > 0) {
    frame = Math.min(frame, Math.max(0, Math.ceil(duration * rate) - 1));
  }
  return (frame + 0.5) / rate;
}

/** "m:ss.mmm", or "h:mm:ss.mmm" from one hour. */
export function preciseTime(t: number): string {
  const ms = Math.max(0, Math.round(t * 1000));
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const s = Math.floor((ms % 60_000) / 1000);
  const rest = String(ms % 1000).padStart(3, '0');
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}.${rest}` : `${m}:${ss}.${rest}`;
}
