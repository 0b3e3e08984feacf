import { describe, expect, it } from 'vitest';
import { rateText, sizeText, speedText } from './size';

describe('sizeText', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [3000 * 1024 ** 3, '3000.0 GB'],
  ])('%d bytes is %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('speedText adds per second', () => {
    expect(speedText(2048)).toBe('2.0 KB/s');
  });
});

describe('rateText', () => {
  it.each([
    [12.4, '12 photos/s'],
    [10, '10 photos/s'],
    [9.94, '9.9 photos/s'],
    [1, '1.0 photos/s'],
    [0.5, '30 photos/min'],
    [0, '0 photos/min'],
  ])('%d is %s', (r, text) => {
    expect(rateText(r, 'photos')).toBe(text);
  });
});
