// Picking a range of the grid: the indices between the selection and the
// clicked cell are read in runs of at most 500 and only the ones not yet
// picked are added.

import type { Photo } from '../lib/api/types';

export const RUN_LIMIT = 500;

export function rangeBetween(selected: number | null, clicked: number): number[] {
  if (selected === null) return [clicked];
  const lo = Math.min(selected, clicked);
  const hi = Math.max(selected, clicked);
  return Array.from({ length: hi - lo + 1 }, (_, i) => lo + i);
}

/** Sorted indices cut into runs of consecutive indices of at most `limit`. */
export function runsOf(indices: readonly number[], limit = RUN_LIMIT): Array<{ offset: number; limit: number }> {
  const sorted = [...new Set(indices)].sort((a, b) => a - b);
  const runs: Array<{ offset: number; limit: number }> = [];
  for (const i of sorted) {
    const last = runs.at(-1);
    if (last && last.offset + last.limit === i && last.limit < limit) last.limit++;
    else runs.push({ offset: i, limit: 1 });
  }
  return runs;
}

export async function idsToPick(
  indices: readonly number[],
  picked: ReadonlySet<number>,
  read: (offset: number, limit: number) => Promise<Photo[]>,
): Promise<number[]> {
  const ids: number[] = [];
  for (const run of runsOf(indices)) {
    for (const p of await read(run.offset, run.limit)) {
      if (!picked.has(p.id) && !ids.includes(p.id)) ids.push(p.id);
    }
  }
  return ids;
}
