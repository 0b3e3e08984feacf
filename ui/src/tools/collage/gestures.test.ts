import { describe, expect, it } from 'vitest';
import { MIN_SIDE } from './doc';
import { frameBox, movedTogether, pictureBox, resized } from './gestures';

const near = (r: Record<string, number>, want: Record<string, number>) =>
  Object.entries(want).forEach(([k, v]) => expect(r[k], k).toBeCloseTo(v, 9));

describe('frame boxes', () => {
  it('keep the border and the corner within half the shorter side', () => {
    const page = { w: 400, h: 300, pxPerMm: 2 };
    expect(frameBox({ x: 0, y: 0, w: 0.5, h: 0.5 }, page, 5, 4)).toEqual({ w: 200, h: 150, border: 10, radius: 8, iw: 180, ih: 130 });
    const thin = frameBox({ x: 0, y: 0, w: 0.05, h: 0.5 }, page, 50, 50);
    expect([thin.border, thin.radius, thin.iw]).toEqual([9.5, 10, 1]);
  });

  it('cover the inner box with the picture and place it by the focus', () => {
    const b = frameBox({ x: 0, y: 0, w: 1, h: 1 }, { w: 200, h: 100, pxPerMm: 1 }, 0, 0);
    expect(pictureBox(b, { w: 100, h: 100 }, { fx: 0.5, fy: 0, zoom: 1 })).toMatchObject({ w: 200, h: 200, ox: 0, oy: 100 });
    expect(pictureBox(b, { w: 100, h: 100 }, { fx: 0, fy: 1, zoom: 2 })).toMatchObject({ w: 400, top: -300, ox: 200, oy: 300 });
    // Before the picture's size is known it fills the box.
    expect(pictureBox(b, null, { fx: 0.5, fy: 0.5, zoom: 1 })).toMatchObject({ w: 200, h: 100, ox: 0, oy: 0 });
  });
});

describe('resizing by a handle', () => {
  const start = { x: 0.2, y: 0.2, w: 0.4, h: 0.2 };

  it.each([
    ['the right edge', { right: true }, 0.1, 0.3, { x: 0.2, y: 0.2, w: 0.5, h: 0.2 }],
    ['the left edge past the page', { left: true }, -0.5, 0, { x: 0, y: 0.2, w: 0.6, h: 0.2 }],
    ['the top edge past the bottom', { top: true }, 0, 0.5, { x: 0.2, y: 0.4 - MIN_SIDE, w: 0.4, h: MIN_SIDE }],
    ['a free corner', { right: true, bottom: true }, 0.1, 0.3, { x: 0.2, y: 0.2, w: 0.5, h: 0.5 }],
  ])('%s moves only its edges, on the page and no smaller than the least side', (_, edges, dx, dy, want) => {
    near({ ...resized(start, edges, Object.keys(edges).length === 2, dx, dy, false) }, want);
  });

  it('keeps the shape from a corner, the opposite corner fixed, as far as the page allows', () => {
    near({ ...resized(start, { right: true, bottom: true }, true, 0.2, 0, true) }, { x: 0.2, y: 0.2, w: 0.6, h: 0.3 });
    near({ ...resized(start, { left: true, top: true }, true, -1, -1, true) }, { x: 0, y: 0.1, w: 0.6, h: 0.3 });
    near({ ...resized(start, { right: true, bottom: true }, true, -1, -1, true) }, { x: 0.2, y: 0.2, w: 2 * MIN_SIDE, h: MIN_SIDE });
  });
});

describe('moving several frames', () => {
  it('moves them together, stopping where the first of them meets the page edge', () => {
    const starts = new Map([
      ['a', { x: 0.1, y: 0.5, w: 0.2, h: 0.2 }],
      ['b', { x: 0.6, y: 0.1, w: 0.3, h: 0.2 }],
    ]);
    const moved = movedTogether(starts, 0.5, -0.5);
    near({ ...moved.get('a')! }, { x: 0.2, y: 0.4 });
    near({ ...moved.get('b')! }, { x: 0.7, y: 0, w: 0.3 });
  });
});
