import { describe, expect, it } from 'vitest';
import type { Photo } from '../lib/api/types';
import { idsToPick, rangeBetween, runsOf } from './picking';

describe('range picking', () => {
  it.each([
    [null, 4, [4]],
    [2, 5, [2, 3, 4, 5]],
    [5, 2, [2, 3, 4, 5]],
    [3, 3, [3]],
  ])('from %s to %d', (sel, clicked, want) => {
    expect(rangeBetween(sel, clicked)).toEqual(want);
  });

  it.each([
    [[], []],
    [[3, 1, 2, 7, 8], [{ offset: 1, limit: 3 }, { offset: 7, limit: 2 }]],
    [Array.from({ length: 1200 }, (_, i) => i + 10), [{ offset: 10, limit: 500 }, { offset: 510, limit: 500 }, { offset: 1010, limit: 200 }]],
  ])('cuts %j into runs', (indices, runs) => {
    expect(runsOf(indices)).toEqual(runs);
  });

  it('reads three runs across 1,200 items and returns only the ids not picked', async () => {
    const reads: Array<[number, number]> = [];
    const read = async (offset: number, limit: number) => {
      reads.push([offset, limit]);
      return Array.from({ length: limit }, (_, i) => ({ id: 1000 + offset + i }) as Photo);
    };
    const picked = new Set([1000, 1001, 1500]);
    const ids = await idsToPick(rangeBetween(1199, 0), picked, read);
    expect(reads).toEqual([
      [0, 500],
      [500, 500],
      [1000, 200],
    ]);
    expect(ids).toHaveLength(1197);
    expect(ids).not.toContain(1500);
  });
});
