import { describe, expect, it } from 'vitest';
import { reasonAsker, reasonSentence } from './unreadable';

describe('unreadable reasons', () => {
  it('asks once for the cells that fail together and answers each its own', async () => {
    const calls: number[][] = [];
    const reason = reasonAsker(async (ids) => {
      calls.push(ids);
      return [[7, 'Vexlo stopped while reading this file']];
    });
    const got = await Promise.all([reason(7), reason(8), reason(7)]);
    expect(calls).toEqual([[7, 8]]);
    expect(got).toEqual(['Vexlo stopped while reading this file', null, 'Vexlo stopped while reading this file']);
    await reason(9);
    expect(calls).toEqual([[7, 8], [9]]);
  });

  it('a failed call gives no reason', async () => {
    const reason = reasonAsker(() => Promise.reject(new Error('down')));
    expect(await reason(1)).toBeNull();
  });

  it('writes the reason as a sentence', () => {
    expect(reasonSentence('Vexlo stopped while reading this file')).toBe('Vexlo stopped while reading this file.');
    expect(reasonSentence('Done.')).toBe('Done.');
  });
});
