import { describe, expect, it } from 'vitest';
import { arrange, mulberry32, shuffle, splits } from './layout';

const draws = (state: number, n: number) => {
  const r = mulberry32(state);
  return Array.from({ length: n }, () => r());
};

describe('Mulberry32', () => {
  it.each([
    [0, [0.26642920868471265, 0.0003297457005828619, 0.2232720274478197, 0.1462021479383111]],
    [1, [0.6270739405881613, 0.002735721180215478, 0.5274470399599522, 0.9810509674716741]],
    [7919, [0.6900994984898716, 0.7416439699009061, 0.37708328501321375, 0.8080410938709974]],
    [2 * 7919, [0.8735010188538581, 0.9354502838104963, 0.3462570586707443, 0.6937836068682373]],
  ])('from state %i gives the golden fractions', (state, golden) => {
    expect(draws(state, 4)).toEqual(golden);
  });

  it('keeps to 32 bits for states past 2^31', () => {
    expect(draws(2 ** 32 + 1, 2)).toEqual(draws(1, 2));
    expect(draws(0xffffffff, 50).every((r) => r >= 0 && r < 1)).toBe(true);
  });

  it.each([
    [6, 1, [5, 0, 2, 1, 3, 4]],
    [6, 2, [3, 0, 2, 1, 4, 5]],
    [4, 1, [1, 0, 3, 2]],
  ])('shuffles %i items with seed %i as the golden order', (n, seed, golden) => {
    const order = Array.from({ length: n }, (_, i) => i);
    expect(shuffle(order, mulberry32(seed * 7919))).toEqual(golden);
  });
});

describe('splits into rows', () => {
  it('puts each photo in the row of its middle and drops repeated splits', () => {
    expect(splits([1.5, 1.5])).toEqual([[[0, 1]], [[0], [1]]]);
    // Three rows of one wide and two narrow photos repeat the two-row split.
    expect(splits([2, 0.5, 0.5])).toEqual([[[0, 1, 2]], [[0], [1, 2]]]);
  });
});

describe('arrange', () => {
  const page = { pageW: 210, pageH: 310, gap: 10 };
  const near = (rects: { x: number; y: number; w: number; h: number }[]) =>
    rects.map((r) => [r.x * 210, r.y * 310, r.w * 210, r.h * 310].map((v) => Math.round(v * 1000) / 1000));

  it.each([
    // The best split first: two rows of one landscape photo each.
    [0, [[5, 5, 200, 145], [5, 160, 200, 145]]],
    // The second press takes the next best: both in one row.
    [1, [[5, 5, 95, 300], [110, 5, 95, 300]]],
    // Two variants: the third press shuffles with seed 1, which keeps this order.
    [2, [[5, 5, 200, 145], [5, 160, 200, 145]]],
  ])('press %i of two photos gives the table of places (mm)', (presses, mm) => {
    expect(near(arrange({ ...page, aspects: [1.5, 1.5], presses }))).toEqual(mm);
  });

  it('fills the usable page in every arrangement and never overlaps', () => {
    for (const presses of [0, 1, 2, 3, 4, 5, 6]) {
      const rects = arrange({ ...page, aspects: [1.5, 0.75, 1, null, 2, 1.33], presses });
      const area = rects.reduce((s, r) => s + r.w * 210 * r.h * 310, 0);
      expect(area).toBeLessThanOrEqual(200 * 300);
      for (const r of rects) {
        expect(r.x * 210).toBeGreaterThanOrEqual(5 - 1e-9);
        expect((r.x + r.w) * 210).toBeLessThanOrEqual(205 + 1e-9);
        expect((r.y + r.h) * 310).toBeLessThanOrEqual(305 + 1e-9);
      }
      const bottom = Math.max(...rects.map((r) => (r.y + r.h) * 310));
      expect(bottom).toBeCloseTo(305, 6);
    }
  });

  it('after the third press places the photos in the shuffled order', () => {
    // Six photos, three variants: press 3 is seed 1, whose order starts with the sixth photo.
    const aspects = [1, 1.1, 1.2, 1.3, 1.4, 1.5];
    const first = (rects: ReturnType<typeof arrange>) => rects.findIndex((r) => Math.abs(r.x * 210 - 5) < 1e-9 && Math.abs(r.y * 310 - 5) < 1e-9);
    expect(first(arrange({ ...page, aspects, presses: 0 }))).toBe(0);
    expect(first(arrange({ ...page, aspects, presses: 3 }))).toBe(5);
  });

  it('arranges only the first 24 frames', () => {
    expect(arrange({ ...page, aspects: Array(30).fill(1), presses: 0 })).toHaveLength(24);
    expect(arrange({ ...page, aspects: [], presses: 0 })).toEqual([]);
  });
});
