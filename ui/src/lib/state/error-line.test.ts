import { describe, expect, it } from 'vitest';
import { CommandError } from '../shell';
import { APP_MESSAGE, clearFailure, failureShown, keepLoaded, reportFailure, showFailure } from './error-line';
import { NoticeStore } from './notices.svelte';

const noTimers = { set: () => 0, clear: () => {} };

describe('error line', () => {
  it.each([
    [new CommandError('Error: The folder is gone.'), 'The folder is gone.'],
    ['Error: plain text', 'plain text'],
    [new Error('No "Error: " at the start'), 'No "Error: " at the start'],
  ])('shows %s as one problem notice', (e, text) => {
    const store = new NoticeStore(noTimers);
    showFailure('an older failure', store);
    showFailure(e, store);
    expect(store.list).toEqual([{ key: APP_MESSAGE, kind: 'problem', text }]);
    expect(failureShown(store)).toBe(text);
    clearFailure(store);
    expect(failureShown(store)).toBeNull();
  });

  it('passes a command through, showing only its failure where it is asked to', async () => {
    const shown: string[] = [];
    expect(await reportFailure(Promise.resolve(1), (t) => shown.push(t))).toBe(true);
    expect(await reportFailure(Promise.reject(new CommandError('Error: No such photo.')), (t) => shown.push(t))).toBe(false);
    expect(shown).toEqual(['No such photo.']);
  });

  it('keeps a loaded value, and the old one when the load fails', async () => {
    let value = 'before';
    await keepLoaded(Promise.reject(new Error('gone')), (v: string) => (value = v));
    expect(value).toBe('before');
    await keepLoaded(Promise.resolve('after'), (v) => (value = v));
    expect(value).toBe('after');
    // A fault of the page's own code is no failed load: it is not hidden.
    await expect(keepLoaded(Promise.resolve(1), () => { throw new Error('own fault'); })).rejects.toThrow('own fault');
  });
});
