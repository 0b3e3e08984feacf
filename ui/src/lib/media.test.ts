import { describe, expect, it } from 'vitest';
import { makeMedia } from './media';

const p = { id: 42, mtime: 1700000000123, size: 5120 };

describe('media addresses', () => {
  const m = makeMedia('vexlo://localhost');
  it.each([
    [m.thumbnail('grid', p), 'vexlo://localhost/grid/42?v=1700000000123-5120'],
    [m.thumbnail('view', p, 0), 'vexlo://localhost/view/42?v=1700000000123-5120'],
    [m.thumbnail('grid', p, 1), 'vexlo://localhost/grid/42?v=1700000000123-5120&r=1'],
    [m.poster(p, 2), 'vexlo://localhost/poster/42?v=1700000000123-5120&r=2'],
    [m.video(p), 'vexlo://localhost/video/42?v=1700000000123-5120'],
    [m.face(7), 'vexlo://localhost/face/7'],
    [m.face(7, 320), 'vexlo://localhost/face/7?s=320'],
    [m.editPreview(p, 't=1&e=800'), 'vexlo://localhost/edit/42?t=1&e=800&v=1700000000123-5120'],
    [m.tileTemplate(), 'vexlo://localhost/tile/{z}/{x}/{y}'],
    [m.mosaicTile(3, 1, 2, 'a b/c'), 'vexlo://localhost/mosaic/3/1/2?v=a%20b%2Fc'],
  ])('%s', (got, want) => {
    expect(got).toBe(want);
  });

  it('takes videos alone from a base of their own', () => {
    const d = makeMedia('vexlo://localhost', 'http://127.0.0.1:41000/0123abcd');
    expect(d.video(p)).toBe('http://127.0.0.1:41000/0123abcd/video/42?v=1700000000123-5120');
    expect(d.poster(p)).toBe('vexlo://localhost/poster/42?v=1700000000123-5120');
    expect(d.thumbnail('grid', p)).toBe('vexlo://localhost/grid/42?v=1700000000123-5120');
  });

  it('works under the test host prefix', () => {
    expect(makeMedia('http://127.0.0.1:5000/vexlo').thumbnail('grid', p)).toBe(
      'http://127.0.0.1:5000/vexlo/grid/42?v=1700000000123-5120',
    );
  });
});
