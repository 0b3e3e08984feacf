import { describe, expect, it } from 'vitest';
import { followScroll, MAX_CONTENT, scrollMap, scrollTopFor, topFor, wheelPastEnd } from './grid-scroll';

const VIEW = 800;

describe('scroll map', () => {
  it('leaves a view that fits as it is', () => {
    const m = scrollMap(5_000_000, VIEW);
    expect(m).toMatchObject({ content: 5_000_000, scaled: false, range: 5_000_000 - VIEW });
    expect([topFor(m, 1234), scrollTopFor(m, 1234), followScroll(m, 0, 0, 999, false)]).toEqual([1234, 1234, 999]);
  });

  // A million items in four columns, and ten million in three, grouped by day.
  it.each([46_600_000, 622_000_000])('fits a view of %d pixels under the cap, end to end', (height) => {
    const m = scrollMap(height, VIEW);
    expect(m.content).toBe(MAX_CONTENT);
    expect(topFor(m, 0)).toBe(0);
    expect(topFor(m, m.domRange)).toBe(height - VIEW);
    // The middle of the scrollbar is the middle of the view.
    expect(topFor(m, m.domRange / 2)).toBeCloseTo((height - VIEW) / 2, 3);
    // Between the ends the scrollbar is in proportion, close to them too; within them one to one.
    for (const f of [0.01, 0.3, 0.99]) expect(topFor(m, m.domRange * f) / (height - VIEW)).toBeCloseTo(f, 2);
    expect(topFor(m, 500)).toBe(500);
    expect(topFor(m, m.domRange - 500)).toBe(height - VIEW - 500);
    for (const at of [0, 500, 100_000, m.domRange * 0.3, m.domRange / 2, m.domRange - 500, m.domRange]) {
      expect(topFor(m, scrollTopFor(m, topFor(m, at)))).toBeCloseTo(topFor(m, at), 3);
    }
  });

  it('moves the grid by the steps the browser takes, and places it while the scrollbar is dragged', () => {
    const m = scrollMap(100_000_000, VIEW);
    const at = scrollTopFor(m, 40_000_000);
    // A wheel notch, a page and a focused cell move the grid as far as the content.
    expect(followScroll(m, 40_000_000, at, at + 100, false)).toBe(40_000_100);
    expect(followScroll(m, 40_000_000, at, at - 700, false)).toBe(39_999_300);
    // The scrollbar dragged: where it is.
    expect(followScroll(m, 40_000_000, at, m.domRange / 2, true)).toBeCloseTo(m.range / 2, 3);
    // The track clicked at an end is that end.
    expect(followScroll(m, 40_000_000, at, 0, true)).toBe(0);
    expect(followScroll(m, 40_000_000, at, m.domRange, true)).toBe(m.range);
    // A step past the end stops there.
    expect(followScroll(m, m.range - 10, at, at + 300, false)).toBe(m.range);
  });

  it('moves the grid on when a wheel turns toward an end the content already stands at', () => {
    const m = scrollMap(100_000_000, VIEW);
    // A long flick brought the content to its end before the grid.
    expect(wheelPastEnd(m, 90_000_000, m.domRange, 100)).toBe(90_000_100);
    expect(wheelPastEnd(m, 9_000_000, 0, -100)).toBe(8_999_900);
    expect(wheelPastEnd(m, m.range - 30, m.domRange, 100)).toBe(m.range);
    // Elsewhere, away from that end, or with both at the end, the browser's scroll does it.
    expect(wheelPastEnd(m, 90_000_000, m.domRange - 50, 100)).toBeNull();
    expect(wheelPastEnd(m, 90_000_000, m.domRange, -100)).toBeNull();
    expect(wheelPastEnd(m, m.range, m.domRange, 100)).toBeNull();
    expect(wheelPastEnd(scrollMap(5_000_000, VIEW), 100, 0, -100)).toBeNull();
  });
});
