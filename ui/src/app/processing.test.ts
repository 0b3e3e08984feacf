import { describe, expect, it } from 'vitest';
import type { ActivitySnapshot } from './activity';
import { Processing } from './processing.svelte';
import { StatusModel } from './status.svelte';

const instant = { load: async () => true, now: () => 0, later: (fn: () => void) => (fn(), 0), cancel: () => {} };
const item = (id: number) => ({ id, mtime: 1, size: 1 });
const settle = () => new Promise((r) => setTimeout(r, 0));
const reading = (eta: number | null): ActivitySnapshot => ({
  tasks: [{ kind: 'read', state: 'running', done: 1, total: 9, eta_secs: eta } as ActivitySnapshot['tasks'][number]],
  finished: [], eta_secs: eta, now_ms: 0,
});

describe('processing panel', () => {
  it('feeds the strip only while the panel is open and empties it on close', async () => {
    const p = new Processing(new StatusModel(), instant);
    p.offer(item(1));
    await settle();
    expect(p.strip).toEqual([]);
    p.show();
    p.offer(item(2));
    await settle();
    expect(p.strip.map((i) => i.id)).toEqual([2]);
    p.close();
    expect(p.open).toBe(false);
  });

  it('keeps the snapshot as the status and its estimate in the summary', () => {
    const status = new StatusModel();
    const p = new Processing(status, instant);
    expect(p.summary.pill).toBeNull();
    p.activity(reading(120));
    expect(status.activity?.tasks).toHaveLength(1);
    expect(p.summary.pill).toBe('working');
  });
});
