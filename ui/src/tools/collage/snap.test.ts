import { describe, expect, it } from 'vitest';
import { defaultDoc } from './doc';
import { fillTemplate, freePlace, newFrame, printDpi, quarterSize } from './frames';
import { fillSpace, snapMove, snapResize, type PageScale } from './snap';

// A 200 × 300 mm page shown 400 × 600 px (2 px per mm), with a 10 mm gap.
const scale: PageScale = { px: { w: 400, h: 600 }, mm: { w: 200, h: 300 }, gap: 10, page: true, frames: true };
const mm = (x: number, y: number, w: number, h: number) => ({ x: x / 200, y: y / 300, w: w / 200, h: h / 300 });
const inMm = (r: { x: number; y: number; w: number; h: number }) =>
  [r.x * 200, r.y * 300, r.w * 200, r.h * 300].map((v) => Math.round(v * 1000) / 1000);

describe('a new frame', () => {
  it('covers a quarter of the page in the photo’s shape, kept within the page', () => {
    const q = quarterSize(1.5, 200, 300);
    expect(q.w * q.h).toBeCloseTo(0.25, 9);
    expect((q.w * 200) / (q.h * 300)).toBeCloseTo(1.5, 9);
    // A panorama is scaled down to the page's width.
    expect(quarterSize(10, 200, 300)).toEqual({ w: expect.closeTo(1, 9), h: expect.closeTo(200 / 3000, 9) });
  });

  it('is centred on the drop and kept on the page, or put in the first free place', () => {
    const d = { ...defaultDoc(null), frames: [{ id: 'a', photo: 1, ...mm(0, 0, 100, 100), fx: 0.5, fy: 0.5, zoom: 1 }] };
    const dropped = newFrame(2, 1.5, d, { w: 200, h: 300 }, { x: 0.99, y: 0.5 });
    expect(dropped.x + dropped.w).toBeCloseTo(1, 9);
    expect(dropped.y + dropped.h / 2).toBeCloseTo(0.5, 9);
    expect(freePlace({ w: 0.5, h: 0.2 }, d.frames)).toEqual({ x: 0.5, y: 0, w: 0.5, h: 0.2 });
    expect(freePlace({ w: 1, h: 1 }, d.frames)).toEqual({ x: 0, y: 0 });
  });
});

describe('templates', () => {
  const t = { id: 't', label: 'Two', cells: [{ x: 0, y: 0, w: 0.5, h: 1 }, { x: 0.5, y: 0, w: 0.5, h: 1 }] };

  it('shrink each cell by the gap and fill them in order, saying which photos were used', () => {
    const three = fillTemplate(t, [7, 8, 9], 10, { w: 200, h: 300 });
    expect(three.frames.map((f) => [f.photo, ...inMm(f)])).toEqual([
      [7, 5, 5, 90, 290],
      [8, 105, 5, 90, 290],
    ]);
    expect(three.note).toBe('Vexlo used the first 2 photos.');
    expect(fillTemplate({ ...t, cells: t.cells.slice(0, 1) }, [7, 8], 10, { w: 200, h: 300 }).note).toBe('Vexlo used the first photo.');
    expect(fillTemplate(t, [7], 10, { w: 200, h: 300 })).toMatchObject({ note: null, frames: [{ photo: 7 }] });
  });
});

describe('edge snapping', () => {
  const other = mm(20, 20, 60, 100);

  it('lines a moved frame up with the page margin within 6 px, and shows the guide', () => {
    // 2 mm (4 px) right of the 5 mm margin.
    const s = snapMove(mm(7, 150, 50, 50), [], scale);
    expect(inMm(s.rect)).toEqual([5, 150, 50, 50]);
    expect(s.guides).toContainEqual({ x1: 5 / 200, y1: 0, x2: 5 / 200, y2: 1 });
    // 8 mm (16 px) away is too far.
    expect(inMm(snapMove(mm(13, 150, 50, 50), [], scale).rect)).toEqual([13, 150, 50, 50]);
  });

  it('puts a frame one gap beside another that it sits next to, with the gap labelled', () => {
    const s = snapMove(mm(92, 40, 50, 40), [other], { ...scale, page: false });
    expect(inMm(s.rect)).toEqual([90, 40, 50, 40]);
    expect(s.guides.find((g) => g.label)).toMatchObject({ label: '10.0 mm', x1: 80 / 200, x2: 90 / 200 });
    // Below the other frame it is not beside it: only edges count there.
    expect(inMm(snapMove(mm(92, 200, 50, 40), [other], { ...scale, page: false }).rect)).toEqual([92, 200, 50, 40]);
  });

  it('learns the gaps already used between other frames', () => {
    const a = mm(10, 10, 40, 40);
    const b = mm(57, 10, 40, 40); // 7 mm from a
    const s = snapMove(mm(103, 20, 40, 40), [a, b], { ...scale, page: false, gap: 30 });
    expect(inMm(s.rect)[0]).toBeCloseTo(104, 6);
  });

  it('snaps only the edges being resized, and never below the smallest size', () => {
    const s = snapResize(mm(100, 100, 93, 50), { right: true }, [], scale);
    expect(inMm(s.rect)).toEqual([100, 100, 95, 50]);
    const left = snapResize(mm(7, 100, 50, 50), { left: true }, [], scale);
    expect(inMm(left.rect)).toEqual([5, 100, 52, 50]);
    expect(inMm(snapResize(mm(7, 100, 50, 50), { right: true }, [], scale).rect)).toEqual([7, 100, 50, 50]);
  });
});

describe('filling the space a frame is moved into', () => {
  it('grows the frame to the largest of its shape that fits the free space around its centre', () => {
    const r = fillSpace(mm(60, 100, 40, 60), [], scale)!;
    // The shape 2:3 fills the width inside the margins, 190 × 285 mm, placed nearest its centre.
    expect(inMm(r).map((v) => Math.round(v))).toEqual([5, 5, 190, 285]);
  });

  it('keeps a gap from the other frames', () => {
    const left = mm(5, 5, 90, 290);
    const r = fillSpace(mm(120, 100, 40, 60), [left], scale)!;
    expect(r.x * 200).toBeGreaterThanOrEqual(105 - 1e-6);
    expect((r.x + r.w) * 200).toBeLessThanOrEqual(195 + 1e-6);
    expect((r.w * 200) / (r.h * 300)).toBeCloseTo(40 / 60, 6);
    expect(r.w * 200).toBeCloseTo(90, 3);
  });

  it('gives nothing for a centre in the half-gap margin or in no free space', () => {
    expect(fillSpace(mm(-18, 100, 40, 60), [], scale)).toBeNull();
    expect(fillSpace(mm(80, 100, 40, 60), [mm(0, 0, 200, 300)], scale)).toBeNull();
  });
});

describe('print resolution', () => {
  it('is the photo’s pixels the frame uses over its printed width', () => {
    const f = { id: 'a', photo: 1, ...mm(0, 0, 50.8, 50.8), fx: 0.5, fy: 0.5, zoom: 1 };
    // A square frame 2 inches wide shows the middle 3000 px of a 4000 × 3000 photo: 1500 dpi.
    expect(printDpi(f, { width: 4000, height: 3000 }, 200, 300)).toBeCloseTo(1500, 6);
    expect(printDpi({ ...f, zoom: 4 }, { width: 400, height: 300 }, 200, 300)).toBeCloseTo(37.5, 6);
    expect(printDpi(f, { width: null, height: null }, 200, 300)).toBeNull();
  });
});
