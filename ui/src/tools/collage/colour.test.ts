import { describe, expect, it } from 'vitest';
import { parseCode, PALETTE, toCode, toHsv } from './colour';

describe('colour codes', () => {
  it.each([
    ['#2F6FED', '#2f6fed'],
    ['2f6fed', '#2f6fed'],
    ['#abc', '#aabbcc'],
    [' fff ', '#ffffff'],
    ['#12345', null],
    ['#ggg', null],
    ['red', null],
  ])('reads %j as %j', (text, code) => {
    expect(parseCode(text)).toBe(code);
  });

  it('turns every swatch into hue/saturation/value and back', () => {
    for (const [, code] of PALETTE) expect(toCode(toHsv(code))).toBe(code);
  });

  it('keeps the last hue for a grey', () => {
    expect(toHsv('#9a9a9a', 200)).toMatchObject({ h: 200, s: 0 });
    expect(toHsv('#ff0000', 200).h).toBe(0);
  });
});
