import { describe, expect, it } from 'vitest';
import { PreviewQueue } from './preview-queue';

describe('one preview at a time', () => {
  it('loads the newest address asked for meanwhile, and none of the others', async () => {
    const started: string[] = [];
    const finish = new Map<string, (ok: boolean) => void>();
    const done: string[] = [];
    const q = new PreviewQueue(
      (url) => {
        started.push(url);
        return new Promise((resolve, reject) => finish.set(url, (ok) => (ok ? resolve({ width: 4, height: 3 }) : reject(new Error('x')))));
      },
      (r) => done.push('failed' in r ? `${r.url}!` : r.url),
    );
    q.ask('a');
    q.ask('b');
    q.ask('c');
    expect(started).toEqual(['a']);
    finish.get('a')!(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual(['a', 'c']);
    q.ask('c');
    finish.get('c')!(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(done).toEqual(['a', 'c!']);
    expect(started).toEqual(['a', 'c']);
  });
});
