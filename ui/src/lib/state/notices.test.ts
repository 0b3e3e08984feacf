import { describe, expect, it, vi } from 'vitest';
import { NoticeStore } from './notices.svelte';

function fakeClock() {
  const pending = new Map<number, () => void>();
  let next = 1;
  return {
    pending,
    set: (fn: () => void, _ms: number) => {
      pending.set(next, fn);
      return next++;
    },
    clear: (h: unknown) => pending.delete(h as number),
    fireAll: () => {
      for (const [k, fn] of [...pending]) {
        pending.delete(k);
        fn();
      }
    },
  };
}

describe('notice store', () => {
  it('keeps one notice per key, the last posted, at the end', () => {
    const s = new NoticeStore(fakeClock());
    s.post({ key: 'a', kind: 'problem', text: 'one' });
    s.post({ key: 'b', kind: 'status', text: 'two' });
    s.post({ key: 'a', kind: 'problem', text: 'three' });
    expect(s.list.map((n) => [n.key, n.text])).toEqual([
      ['b', 'two'],
      ['a', 'three'],
    ]);
  });

  it('removes info notices after their time unless replaced or cleared first', () => {
    const clock = fakeClock();
    const s = new NoticeStore(clock);
    s.post({ key: 'i', kind: 'info', text: 'first' });
    s.post({ key: 'i', kind: 'problem', text: 'replaced' });
    s.post({ key: 'j', kind: 'info', text: 'goes' });
    expect(clock.pending.size).toBe(1);
    clock.fireAll();
    expect(s.list.map((n) => n.key)).toEqual(['i']);
  });

  it('clear cancels the timer; dismiss also runs the dismiss action', () => {
    const clock = fakeClock();
    const s = new NoticeStore(clock);
    const dismissed = vi.fn();
    s.post({ key: 'x', kind: 'info', text: 't', dismiss: dismissed });
    s.clear('x');
    expect(clock.pending.size).toBe(0);
    expect(dismissed).not.toHaveBeenCalled();
    s.post({ key: 'y', kind: 'alert', text: 't', dismiss: dismissed });
    s.dismiss('y');
    s.dismiss('absent');
    expect(dismissed).toHaveBeenCalledTimes(1);
    expect(s.list).toEqual([]);
  });
});
