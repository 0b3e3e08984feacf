import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SyncStore } from './sync-store.svelte';

vi.mock('../../lib/api/bus', () => ({ onEvent: async () => () => {} }));

/** A back end with a sync folder whose waiting count the test sets. */
function backend(pending: { n: number }) {
  return {
    get_master_folder: async () => '/mnt/family',
    get_sync_subfolder: async () => 'vexlo_sync',
    master_copy_status: async () => ({ pending: pending.n }),
    set_master_folder: async () => null,
    set_sync_subfolder: async () => null,
    set_folder_feeds: async () => null,
    copy_to_master: async () => null,
    stop_master_copy: async () => null,
  } as never;
}

const hooks = { changed: () => {}, error: () => {}, busy: () => false };

describe('the start-up reminder', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('counts what still waits when it is offered, not what waited at start', async () => {
    const pending = { n: 3 };
    const store = new SyncStore(backend(pending), hooks);
    const stop = await store.start();
    await vi.advanceTimersByTimeAsync(100);
    pending.n = 2; // one was made private meanwhile
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.reminding).toBe(true);
    expect(store.status?.pending).toBe(2);
    stop();
  });

  it('stays away once the user has changed the sync here, or nothing waits any more', async () => {
    for (const change of ['copy', 'none waiting'] as const) {
      const pending = { n: 3 };
      const store = new SyncStore(backend(pending), hooks);
      const stop = await store.start();
      await vi.advanceTimersByTimeAsync(100);
      if (change === 'copy') await store.copy();
      else pending.n = 0;
      await vi.advanceTimersByTimeAsync(5000);
      expect(store.reminding, change).toBe(false);
      stop();
    }
  });
});
