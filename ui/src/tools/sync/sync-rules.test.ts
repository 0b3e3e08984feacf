import { describe, expect, it } from 'vitest';
import type { SyncReport } from '../../lib/api/types';
import { copiesPath, lastSyncText, reminderText, remindNow, waitingText } from './sync-rules';

const run = (over: Partial<SyncReport>): SyncReport => ({
  at: 0, copied: 0, already: 0, failed: 0, paused: null, problems: [], seconds: 0, bytes: 0, ...over,
});

describe('where the copies go', () => {
  it.each([
    ['/mnt/family', null, '/mnt/family'],
    ['/mnt/family/', '  ', '/mnt/family'],
    ['/mnt/family/', 'vexlo_sync/ann', '/mnt/family/vexlo_sync/ann'],
    ['F:\\Family\\', 'vexlo_sync/ann', 'F:\\Family\\vexlo_sync\\ann'],
  ])('%j + %j', (master, sub, out) => {
    expect(copiesPath(master, sub)).toBe(out);
  });
});

describe('the last sync', () => {
  it.each([
    [run({}), 'Last sync: nothing to sync.'],
    [run({ copied: 3, already: 2, seconds: 0, bytes: 5_000_000 }), 'Last sync: 3 synced, 2 already there.'],
    [run({ copied: 12, failed: 1, seconds: 4, bytes: 12_400_000 }), 'Last sync: 12 synced, 1 failed (12 MB in 4 s, 3.1 MB/s).'],
    [run({ copied: 900, seconds: 125, bytes: 2_450_000_000 }), 'Last sync: 900 synced (2.5 GB in 2 min 5 s, 19.6 MB/s).'],
    [run({ already: 4, seconds: 9, bytes: 0, paused: 'the drive was removed' }), 'Last sync: 4 already there. Stopped: the drive was removed.'],
  ])('%#', (last, text) => {
    expect(lastSyncText(last)).toBe(text);
  });

  it('says what is waiting, with the verb agreeing', () => {
    expect(waitingText({ pending: 1, copied: 0, running: false, last: null })).toBe('1 item is waiting to be synced.');
    expect(waitingText({ pending: 2, copied: 0, running: false, last: null })).toBe('2 items are waiting to be synced.');
    expect(waitingText({ pending: 0, copied: 0, running: false, last: null })).toBe('Nothing is waiting to be synced.');
  });
});

describe('the start-up reminder', () => {
  it('names one item or several, and the folder the copies go to', () => {
    expect(reminderText(1, '/mnt/family/vexlo_sync')).toBe(
      '1 item is new and not yet synced to /mnt/family/vexlo_sync. Before syncing, look through it and mark any you do not want synced as private.',
    );
    expect(reminderText(3, 'F:\\Family')).toBe(
      '3 items are new and not yet synced to F:\\Family. Before syncing, look through them and mark any you do not want synced as private.',
    );
  });

  it.each([
    [{ master: '/mnt/family', pending: 2, remind: true, busy: false }, true],
    [{ master: null, pending: 2, remind: true, busy: false }, false],
    [{ master: '/mnt/family', pending: 0, remind: true, busy: false }, false],
    [{ master: '/mnt/family', pending: 2, remind: false, busy: false }, false],
    [{ master: '/mnt/family', pending: 2, remind: true, busy: true }, false],
  ])('offered for %j: %s', (s, out) => {
    expect(remindNow(s)).toBe(out);
  });
});
