import { describe, expect, it } from 'vitest';
import { Lazy } from './lazy.svelte';

describe('a part loaded on demand', () => {
  it('loads once, when first wanted, and then stays', async () => {
    let loads = 0;
    const part = new Lazy(async () => ({ default: `part ${++loads}` }));
    expect(loads).toBe(0);
    expect(part.value).toBeNull();
    expect(await part.start()).toBe('part 1');
    expect(part.value).toBe('part 1');
    await part.start();
    expect(loads).toBe(1);
  });

  it('reports a failed load and tries again when next wanted', async () => {
    const failures: unknown[] = [];
    let tries = 0;
    const part = new Lazy(async () => {
      if (++tries === 1) throw new Error('the chunk is gone');
      return { default: 'part' };
    }, (e) => failures.push(e));
    expect(await part.start()).toBeNull();
    expect(failures).toEqual([new Error('the chunk is gone')]);
    expect(part.value).toBeNull();
    expect(await part.start()).toBe('part');
    expect(part.value).toBe('part');
  });
});
