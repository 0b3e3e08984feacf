import { describe, expect, it } from 'vitest';
import { PictureCache, type Picture } from './picture-cache';

function fakeLoader(fail: Set<string> = new Set()) {
  const asked: string[] = [];
  const load = (src: string) => {
    asked.push(src);
    return fail.has(src) ? Promise.reject(new Error('gone')) : Promise.resolve({ image: { src } as HTMLImageElement, loaded: 1, decoded: 2 } as Picture);
  };
  return { asked, load };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the viewer pictures', () => {
  it('loads each picture once and keeps only the most recently asked for', async () => {
    const l = fakeLoader();
    const c = new PictureCache(2, l.load);
    await c.load('a');
    await c.load('b');
    await c.load('a');
    await c.load('c');
    // "b" was asked for longest ago.
    expect(c.size).toBe(2);
    await c.load('a');
    await c.load('b');
    expect(l.asked).toEqual(['a', 'b', 'c', 'b']);
  });

  it('asks again for a picture that failed', async () => {
    const fail = new Set(['a']);
    const l = fakeLoader(fail);
    const c = new PictureCache(4, l.load);
    await expect(c.load('a')).rejects.toThrow('gone');
    await flush();
    fail.clear();
    expect((await c.load('a')).image.src).toBe('a');
    expect(l.asked).toEqual(['a', 'a']);
  });
});
