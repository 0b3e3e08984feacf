import { describe, expect, it } from 'vitest';
import { StripFeeder, type StripItem } from './strip-feeder';

function rig() {
  let now = 0;
  const pending = new Map<number, (ok: boolean) => void>();
  const timers: { at: number; fn: () => void }[] = [];
  const changes: number[][] = [];
  const feeder = new StripFeeder(
    {
      load: (item) => new Promise((resolve) => pending.set(item.id, resolve)),
      now: () => now,
      later: (fn, ms) => timers.push({ at: now + ms, fn }),
      cancel: () => {},
    },
    (shown) => changes.push(shown.map((i) => i.id)),
  );
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return {
    feeder, changes, pending, flush,
    async advance(ms: number) {
      now += ms;
      for (const t of timers.splice(0).filter((t) => t.at <= now)) t.fn();
      await flush();
    },
  };
}
const item = (id: number, kind = 'photo'): StripItem => ({ id, mtime: 0, size: 0, kind });

describe('strip feeder', () => {
  it('never goes back to an older item when thumbnails load out of order', async () => {
    const r = rig();
    r.feeder.offer(item(1));
    r.feeder.offer(item(2));
    r.feeder.offer(item(3));
    await r.flush();
    r.pending.get(3)!(true);
    await r.flush();
    r.pending.get(1)!(true);
    r.pending.get(2)!(true);
    await r.advance(500);
    expect(r.changes).toEqual([[3]]);
  });

  it('shows at most one item per 100 ms, keeps five, and shows videos whose poster failed', async () => {
    const r = rig();
    for (let i = 1; i <= 7; i++) {
      r.feeder.offer(item(i, i === 7 ? 'video' : 'photo'));
      await r.flush();
      r.pending.get(i)!(i !== 7);
      await r.flush();
      await r.advance(100);
    }
    expect(r.changes.at(-1)).toEqual([3, 4, 5, 6, 7]);
    expect(r.changes.length).toBe(7);
  });

  it('drops what is pending when stopped', async () => {
    const r = rig();
    r.feeder.offer(item(1));
    await r.flush();
    r.feeder.stop();
    r.pending.get(1)!(true);
    await r.advance(200);
    expect(r.changes).toEqual([]);
  });
});
