import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { onEvent as OnEvent } from '../lib/api/bus';
import { scriptedBackend } from '../lib/api/scripted-backend';
import { failureShown } from '../lib/state/error-line';
import { QUIET_RETRY_MS, subscribeEvents } from './events';
import { MainWindow } from './main-window.svelte';

/** An event bus the test fires by hand. */
function bus() {
  const handlers = new Map<string, (p: unknown) => void>();
  const onEvent = (async (name: string, fn: (p: unknown) => void) => {
    handlers.set(name, fn);
    return () => handlers.delete(name);
  }) as unknown as typeof OnEvent;
  return { onEvent, fire: (name: string, payload: unknown) => handlers.get(name)?.(payload), handlers };
}

async function window() {
  const w = new MainWindow(scriptedBackend({}).api);
  const b = bus();
  const offs = await subscribeEvents(w, b.onEvent);
  return { w, ...b, offs };
}

describe('the main window\'s events', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('marks the scan and hands its latest item to the first run and the panel, refreshing quietly when nothing covers the window', async () => {
    const { w, fire } = await window();
    const quiet = vi.spyOn(w.app, 'refreshQuietly').mockResolvedValue(true);
    const flowLatest = vi.spyOn(w.flow, 'offerLatest');
    const panel = vi.spyOn(w.processing, 'offer');
    fire('scan-progress', { folder_id: 3, latest: { id: 1, mtime: 1, size: 1 } });
    expect([w.app.scanning, w.app.scanFolderId]).toEqual([true, 3]);
    expect(flowLatest).toHaveBeenCalledWith({ id: 1, mtime: 1, size: 1 });
    expect(panel).toHaveBeenCalledWith({ id: 1, mtime: 1, size: 1 });
    expect(quiet).toHaveBeenCalledTimes(1);
    // A video the scan found has no poster yet: only the analysis offers it.
    fire('scan-progress', { folder_id: 3, latest: { id: 4, mtime: 1, size: 1, kind: 'video' } });
    expect([flowLatest.mock.calls.length, panel.mock.calls.length]).toEqual([1, 1]);
    quiet.mockClear();
    w.flow.state = 'scanning';
    fire('analysis-latest', { id: 2, mtime: 1, size: 1 });
    expect(quiet).toHaveBeenCalledTimes(0);
  });

  it('refreshes for newly hidden duplicates 3 s later, waiting while a refresh cannot run, and once per change', async () => {
    const { w, fire, offs } = await window();
    const quiet = vi.spyOn(w.app, 'refreshQuietly').mockResolvedValue(true);
    let possible = false;
    vi.spyOn(w.app, 'canRefreshQuietly').mockImplementation(() => possible);
    fire('duplicate-status', { hidden: 2 });
    fire('duplicate-status', { hidden: 2 });
    await vi.advanceTimersByTimeAsync(QUIET_RETRY_MS * 2);
    expect(quiet).not.toHaveBeenCalled();
    possible = true;
    await vi.advanceTimersByTimeAsync(QUIET_RETRY_MS);
    expect(quiet).toHaveBeenCalledTimes(1);
    // Stopping the window stops a wait that is still going.
    fire('duplicate-status', { hidden: 3 });
    offs.forEach((off) => off());
    await vi.advanceTimersByTimeAsync(QUIET_RETRY_MS);
    expect(quiet).toHaveBeenCalledTimes(1);
  });

  it('shows a scan error on the error line and keeps it for the first-run summary', async () => {
    const { w, fire } = await window();
    vi.spyOn(w.app, 'loadFolderStates').mockResolvedValue();
    const problem = vi.spyOn(w.flow, 'addProblem');
    fire('scan-error', { message: 'Error: The folder /gone cannot be read.' });
    expect(failureShown()).toBe('The folder /gone cannot be read.');
    expect(problem).toHaveBeenCalledWith('Error: The folder /gone cannot be read.');
  });

  it('posts and clears the back end\'s notices', async () => {
    const { w, fire } = await window();
    fire('notice', { key: 'low-disk', kind: 'problem', text: 'Your disk has only 4.5 GB free.' });
    expect(w.notices.list.map((n) => n.key)).toContain('low-disk');
    fire('notice-clear', { key: 'low-disk' });
    expect(w.notices.list.map((n) => n.key)).not.toContain('low-disk');
  });
});
