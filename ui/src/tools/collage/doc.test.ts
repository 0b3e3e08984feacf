import { describe, expect, it } from 'vitest';
import { barText, defaultDoc, docText, pageProblem, pageSize, readDoc, regionOf, withPaper, type CollageDoc } from './doc';
import { paperGroups } from './papers';

const doc = (patch: Partial<CollageDoc>): CollageDoc => ({ ...defaultDoc(null), ...patch });

describe('the collage page size', () => {
  it.each([
    // paper, landscape, dpi → mm and px; 594 mm or more on the long side defaults to 150 dpi.
    ['a4', false, null, 210, 297, 300, 2480, 3508],
    ['a4', true, null, 297, 210, 300, 3508, 2480],
    ['a2', false, null, 420, 594, 150, 2480, 3508],
    ['a3', false, null, 297, 420, 300, 3508, 4961],
    ['8x10in', false, null, 203.2, 254, 300, 2400, 3000],
    ['letter', false, 200, 215.9, 279.4, 200, 1700, 2200],
    ['12x12in', true, null, 304.8, 304.8, 300, 3600, 3600],
  ] as const)('%s landscape=%s at %s dpi is %f × %f mm, %i dpi, %i × %i px', (paper, landscape, dpi, wMm, hMm, d, wPx, hPx) => {
    expect(pageSize(doc({ paper, landscape, dpi }))).toEqual({ wMm: expect.closeTo(wMm, 6), hMm: expect.closeTo(hMm, 6), dpi: d, wPx, hPx });
  });

  it('takes a custom size in cm, short side across unless landscape', () => {
    expect(pageSize(doc({ paper: 'custom', customW: 60, customH: 40 }))).toMatchObject({ wMm: 400, hMm: 600, dpi: 150 });
    expect(pageSize(doc({ paper: 'custom', customW: 20, customH: 30, landscape: true }))).toMatchObject({ wMm: 300, hMm: 200, dpi: 300 });
  });

  it('allows at most 16,384 px on the longest side', () => {
    // A0 at 300 dpi: 9933 × 14043 px fits; a 100 cm page at 600 dpi does not.
    expect(pageProblem(doc({ paper: 'a0', dpi: 300 }))).toBeNull();
    expect(pageProblem(doc({ paper: 'custom', customW: 70, customH: 100, dpi: 600 }))).toBe(
      'That page would be 16,535 × 23,622 pixels; the longest side can be at most 16,384. Choose a smaller page or a lower resolution.',
    );
  });

  it('reads the bar as paper, direction, pixels and resolution', () => {
    expect(barText(doc({ paper: 'a4' }))).toBe('A4 · portrait · 2,480 × 3,508 px · 300 dpi');
    expect(barText(doc({ paper: 'custom', units: 'in', customW: 20.32, customH: 25.4, landscape: true }))).toBe('8 × 10 in · landscape · 3,000 × 2,400 px · 300 dpi');
    expect(barText(doc({ paper: 'custom', units: 'cm', customW: 12.34, customH: 20 }))).toBe('12.3 × 20 cm · portrait · 1,457 × 2,362 px · 300 dpi');
  });
});

describe('reading the stored document', () => {
  it.each([null, 'not json', '[1]', '"text"', '{"v":2,"gap":9}'])('gives the defaults for %j', (text) => {
    expect(readDoc(text, 'GB')).toEqual(defaultDoc('GB'));
  });

  it('clamps numbers, resets wrong types and drops frames without a photo', () => {
    const d = readDoc(
      JSON.stringify({
        v: 1, paper: 'nope', gap: 80, corner: -3, dpi: 1000.4, background: '#ABCDEF', borderColour: 'red', shadow: 'yes',
        frames: [
          { photo: 7, x: 0.9, y: -1, w: 0.5, h: 2, fx: 3, zoom: 9 },
          { id: 'keep', photo: 8, w: 'wide' },
          { photo: 'x' },
          { photo: null },
        ],
      }),
      'US',
    );
    expect(d).toMatchObject({ paper: '8x10in', gap: 50, corner: 0, dpi: 600, background: '#abcdef', borderColour: '#ffffff', shadow: false });
    expect(d.frames).toEqual([
      { id: 'f0', photo: 7, x: 0.5, y: 0, w: 0.5, h: 1, fx: 1, fy: 0.5, zoom: 4 },
      { id: 'keep', photo: 8, x: 0, y: 0, w: 0.25, h: 0.25, fx: 0.5, fy: 0.5, zoom: 1 },
    ]);
    expect(readDoc(docText(d), 'US')).toEqual(d);
  });

  it('takes the region of the first language that names one', () => {
    expect(regionOf(['fr', 'en-US', 'de-DE'])).toBe('US');
    expect(regionOf(['en'])).toBeNull();
    expect(defaultDoc(regionOf(['es-MX']))).toMatchObject({ paper: '8x10in', units: 'in' });
    expect(defaultDoc(regionOf(['en-GB']))).toMatchObject({ paper: '20x30cm', units: 'cm' });
    expect(paperGroups(true).map((g) => g.label)).toEqual(['Prints (inches)', 'Prints (cm)', 'Posters and frames', 'Square (books, calendars)']);
    expect(paperGroups(false)[0].label).toBe('Prints (cm)');
  });

  it('measures a chosen paper in its own units', () => {
    expect(withPaper(doc({ units: 'cm' }), 'letter').units).toBe('in');
    expect(withPaper(doc({ units: 'in' }), 'a4').units).toBe('cm');
    expect(withPaper(doc({ units: 'in' }), 'custom').units).toBe('in');
  });
});
