import { describe, expect, it } from 'vitest';
import { CommandError } from '../shell';
import { STARTUP_RETRIES, failureText, makeCaller, undoFailureText } from './call';

function scripted(failures: string[], reply: unknown = 'ok') {
  const calls: Array<{ cmd: string; args: unknown }> = [];
  const waits: number[] = [];
  let n = 0;
  const invoke = async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    if (n < failures.length) throw new CommandError(failures[n++]);
    return reply;
  };
  const wait = async (ms: number) => {
    waits.push(ms);
  };
  return { call: makeCaller(invoke, wait), calls, waits };
}

describe('callCommand start-up retry', () => {
  it('answers the reply at once when the back end is ready', async () => {
    const s = scripted([], [1, 2]);
    await expect(s.call('pick_ids')).resolves.toEqual([1, 2]);
    expect(s.calls).toEqual([{ cmd: 'pick_ids', args: {} }]);
    expect(s.waits).toEqual([]);
  });

  it.each([
    ['state not managed for AppState', 3],
    ['State Not Managed', 1],
  ])('retries every 250 ms on "%s"', async (text, times) => {
    const s = scripted(Array(times).fill(text), 7);
    await expect(s.call('count_photos', { kind: null })).resolves.toBe(7);
    expect(s.calls).toHaveLength(times + 1);
    expect(s.waits).toEqual(Array(times).fill(250));
  });

  it('passes the 121st not-ready failure to the caller', async () => {
    const s = scripted(Array(STARTUP_RETRIES + 1).fill('state not managed'));
    await expect(s.call('list_folders')).rejects.toThrow('state not managed');
    expect(s.calls).toHaveLength(121);
    expect(s.waits).toHaveLength(120);
  });

  it('succeeds on the last allowed retry', async () => {
    const s = scripted(Array(STARTUP_RETRIES).fill('state not managed'), true);
    await expect(s.call('list_folders')).resolves.toBe(true);
    expect(s.calls).toHaveLength(121);
  });

  it('passes any other failure on without waiting', async () => {
    const s = scripted(['Invalid photo id.']);
    await expect(s.call('get_photo', { id: 1 })).rejects.toThrow('Invalid photo id.');
    expect(s.waits).toEqual([]);
  });
});

describe('failure texts', () => {
  it.each([
    ['Error: disk full', 'disk full', 'disk full'],
    ['Error:  two spaces', ' two spaces', 'two spaces'],
    ['No error prefix', 'No error prefix', 'No error prefix'],
    ['An Error: inside', 'An Error: inside', 'An Error: inside'],
  ])('%s', (text, shown, undo) => {
    expect(failureText(new CommandError(text))).toBe(shown);
    expect(undoFailureText(text)).toBe(undo);
  });
});
