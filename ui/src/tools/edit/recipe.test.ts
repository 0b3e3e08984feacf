import { describe, expect, it } from 'vitest';
import { cleanRecipe, flipped, IDENTITY, isIdentity, previewQuery, recipeText, resultSize, turned, type Recipe } from './recipe';
import { cropOfView, placeFrame, resized, viewOfCrop } from './frame';

const cropped = (crop: Recipe['crop'], more: Partial<Recipe> = {}): Recipe => cleanRecipe({ ...IDENTITY, crop, ...more });

describe('recipe cleaning', () => {
  it.each([
    [{ turn: 5 }, { turn: 1 }],
    [{ turn: -1 }, { turn: 3 }],
    [{ turn: 2.6 }, { turn: 3 }],
    [{ turn: Infinity }, { turn: 0 }],
    [{ brightness: 3, contrast: -2, saturation: NaN, warmth: '0.5', tint: 0.25 }, { brightness: 1, contrast: -1, saturation: 0, warmth: 0, tint: 0.25 }],
    [{ flip: 1, mono: 'yes' }, { flip: false, mono: false }],
    [{ crop: { x: -1, y: 0.99, w: 0.001, h: 2 } }, { crop: { x: 0, y: 0, w: 0.02, h: 1 } }],
    [{ crop: { x: 0.9, y: 0.5, w: 0.5, h: 0.25 } }, { crop: { x: 0.5, y: 0.5, w: 0.5, h: 0.25 } }],
    [{ crop: { x: 0.0004, y: 0, w: 0.9996, h: 1 } }, { crop: null }],
    [{ crop: { x: 0.001, y: 0, w: 0.999, h: 1 } }, { crop: { x: 0.001, y: 0, w: 0.999, h: 1 } }],
    [{ crop: { x: 0, y: 0, w: NaN, h: 1 } }, { crop: null }],
  ] as [Record<string, unknown>, Partial<Recipe>][])('%o cleans to %o', (given, want) => {
    expect(cleanRecipe({ ...IDENTITY, ...given })).toEqual({ ...IDENTITY, ...want });
  });

  it('reads anything that is no recipe as the identity, and writes the keys in the stored order', () => {
    expect(cleanRecipe(null)).toEqual(IDENTITY);
    expect(cleanRecipe('turn')).toEqual(IDENTITY);
    expect(recipeText(cleanRecipe({ mono: true, v: 7, turn: 1 }))).toBe(
      '{"v":1,"turn":1,"flip":false,"crop":null,"brightness":0,"contrast":0,"saturation":0,"warmth":0,"tint":0,"mono":true}',
    );
  });
});

describe('turning and mirroring', () => {
  it('four right turns give the identity recipe, and any recipe back unchanged', () => {
    let r: Recipe = { ...IDENTITY };
    for (let i = 0; i < 4; i++) r = turned(r, true);
    expect(isIdentity(r)).toBe(true);
    const start = cropped({ x: 0.1, y: 0.2, w: 0.3, h: 0.7 }, { flip: true, brightness: 0.2 });
    let s = start;
    for (let i = 0; i < 4; i++) {
      s = turned(s, true);
      if (i < 3) expect(recipeText(s)).not.toBe(recipeText(start));
    }
    expect(recipeText(s)).toBe(recipeText(start));
  });

  it('turns the crop with the picture, and the other way while mirrored', () => {
    const r = cropped({ x: 0.1, y: 0.2, w: 0.3, h: 0.4 });
    expect(turned(r, true)).toMatchObject({ turn: 1, crop: { x: 0.4, y: 0.1, w: 0.4, h: 0.3 } });
    expect(turned(r, false)).toMatchObject({ turn: 3, crop: { x: 0.2, y: 0.6, w: 0.4, h: 0.3 } });
    expect(turned(turned(r, false), true)).toEqual(r);
    expect(turned(flipped(r), true).turn).toBe(3);
    expect(flipped(r).crop).toEqual({ x: 0.6, y: 0.2, w: 0.3, h: 0.4 });
    expect(flipped(flipped(r))).toEqual(r);
  });
});

describe('preview addresses', () => {
  it('lists the recipe in order, the crop only for the overlay, numbers to four decimals', () => {
    const r = cropped({ x: 0.123456, y: 0, w: 0.5, h: 0.5 }, { turn: 1, brightness: 0.333333, mono: true });
    expect(previewQuery(r, 1200, false)).toBe('t=1&f=0&b=0.3333&c=0&s=0&w=0&g=0&m=1&e=1200');
    expect(previewQuery(r, 800, true)).toBe('t=1&f=0&cx=0.1235&cy=0&cw=0.5&ch=0.5&b=0.3333&c=0&s=0&w=0&g=0&m=1&e=800');
  });

  it('sizes the result by the turned photo and the crop', () => {
    expect(resultSize(cropped({ x: 0, y: 0, w: 0.5, h: 0.25 }, { turn: 1 }), 4000, 3000)).toEqual({ w: 1500, h: 1000 });
    expect(resultSize(cropped(null), 0, 0)).toEqual({ w: 1, h: 1 });
  });
});

describe('the frame and the crop', () => {
  it.each([
    [{ x: 0.25, y: 0, w: 0.5, h: 1 }, 1.5],
    [{ x: 0.1, y: 0.2, w: 0.4, h: 0.3 }, 1.5],
    [{ x: 0, y: 0.5, w: 1, h: 0.5 }, 0.75],
  ])('the view of crop %o (aspect %d) gives the crop back', (crop, aspect) => {
    const back = cropOfView(viewOfCrop(crop, aspect), aspect);
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(back[k]).toBeCloseTo(crop[k], 9);
  });

  it('places the largest frame of its shape and resizes it by its handles', () => {
    const area = { x: 20, y: 20, w: 400, h: 200 };
    expect(placeFrame(area, 1)).toEqual({ x: 120, y: 20, w: 200, h: 200 });
    const f = { x: 120, y: 20, w: 200, h: 200 };
    // Free: the dragged edges follow, inside the area and at least 40 px.
    expect(resized(f, 'se', 50, 30, false, area)).toEqual({ x: 120, y: 20, w: 250, h: 200 });
    expect(resized(f, 'w', 190, 0, false, area)).toEqual({ x: 280, y: 20, w: 40, h: 200 });
    // Keeping the shape: the opposite corner stays, the larger move wins, the room limits it.
    expect(resized(f, 'nw', 50, 20, true, area)).toEqual({ x: 140, y: 40, w: 180, h: 180 });
    expect(resized(f, 'se', 10, -100, true, area)).toEqual({ x: 120, y: 20, w: 200, h: 200 });
    // An edge keeps the other side centred.
    expect(resized(f, 'e', -100, 0, true, area)).toEqual({ x: 120, y: 70, w: 100, h: 100 });
  });
});
