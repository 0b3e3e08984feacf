import { describe, expect, it } from 'vitest';
import { PosterMaker, type DrawResult } from './poster-maker';

function gatedDraw() {
  const started: number[] = [];
  const gates: Array<(r: DrawResult) => void> = [];
  const draw = (v: { id: number }) =>
    new Promise<DrawResult>((resolve) => {
      started.push(v.id);
      gates.push(resolve);
    });
  return { started, gates, draw };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('poster maker', () => {
  it('works on one video at a time, the latest request first', async () => {
    const d = gatedDraw();
    const m = new PosterMaker(d.draw);
    const yes = () => true;
    const a = m.request({ id: 1 }, yes);
    const b = m.request({ id: 2 }, yes);
    const c = m.request({ id: 3 }, yes);
    expect(d.started).toEqual([1]);
    d.gates[0]('ok');
    await flush();
    expect(d.started).toEqual([1, 3]);
    d.gates[1]('ok');
    await flush();
    d.gates[2]('ok');
    expect(await Promise.all([a, b, c])).toEqual([true, true, true]);
    expect(d.started).toEqual([1, 3, 2]);
  });

  it('shares one result between requests for the same video', async () => {
    const d = gatedDraw();
    const m = new PosterMaker(d.draw);
    const first = m.request({ id: 9 }, () => true);
    const queued1 = m.request({ id: 5 }, () => true);
    const queued2 = m.request({ id: 5 }, () => true);
    d.gates[0]('ok');
    await flush();
    d.gates[1]('ok');
    expect(await Promise.all([first, queued1, queued2])).toEqual([true, true, true]);
    expect(d.started).toEqual([9, 5]);
  });

  it('cancels a queued request whose cell is no longer drawn', async () => {
    const d = gatedDraw();
    const m = new PosterMaker(d.draw);
    void m.request({ id: 1 }, () => true);
    const gone = m.request({ id: 2 }, () => false);
    d.gates[0]('ok');
    expect(await gone).toBe(false);
    expect(d.started).toEqual([1]);
  });

  it('marks a video failed for good on "fail" and answers false at once after', async () => {
    let calls = 0;
    const m = new PosterMaker(async () => {
      calls++;
      return 'fail';
    });
    expect(await m.request({ id: 4 }, () => true)).toBe(false);
    expect(m.isFailed(4)).toBe(true);
    expect(await m.request({ id: 4 }, () => true)).toBe(false);
    expect(calls).toBe(1);
  });

  it('waits 60 s, then 600 s after time-outs, and gives up on the third', async () => {
    let now = 0;
    let calls = 0;
    const m = new PosterMaker(async () => {
      calls++;
      return 'retry';
    }, () => now);
    expect(await m.request({ id: 7 }, () => true)).toBe(false);
    expect(m.waitFor(7)).toBe(60_000);
    expect(await m.request({ id: 7 }, () => true)).toBe(false);
    expect(calls).toBe(1);
    now = 60_000;
    expect(await m.request({ id: 7 }, () => true)).toBe(false);
    expect(m.waitFor(7)).toBe(600_000);
    now = 660_000;
    expect(await m.request({ id: 7 }, () => true)).toBe(false);
    expect(calls).toBe(3);
    expect(m.isFailed(7)).toBe(true);
    expect(m.waitFor(7)).toBeNull();
  });

  it('forgets the waiting after a success', async () => {
    let now = 0;
    let result: DrawResult = 'retry';
    const m = new PosterMaker(async () => result, () => now);
    await m.request({ id: 3 }, () => true);
    now = 60_000;
    result = 'ok';
    expect(await m.request({ id: 3 }, () => true)).toBe(true);
    expect(m.waitFor(3)).toBeNull();
  });
});
