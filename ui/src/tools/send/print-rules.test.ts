import { describe, expect, it } from 'vitest';
import { captionText, clampMargin, DEFAULT_CHOICES, pageCountText, pagesOf, printNotes, sheetOf } from './print-rules';

describe('the print sheet', () => {
  it.each([
    [1, 'portrait', [1, 1], 0],
    [2, 'portrait', [1, 2], 4],
    [4, 'portrait', [2, 2], 4],
    [6, 'portrait', [2, 3], 4],
    [2, 'landscape', [2, 1], 4],
    [6, 'landscape', [3, 2], 4],
  ] as const)('%i per page, %s', (perPage, orientation, [cols, rows], gap) => {
    const s = sheetOf({ ...DEFAULT_CHOICES, perPage, orientation });
    expect([s.cols, s.rows, s.gap]).toEqual([cols, rows, gap]);
  });

  it('turns the paper for landscape', () => {
    expect(sheetOf({ ...DEFAULT_CHOICES, paper: 'letter' })).toMatchObject({ w: 215.9, h: 279.4 });
    expect(sheetOf({ ...DEFAULT_CHOICES, paper: '4x6', orientation: 'landscape' })).toMatchObject({ w: 152.4, h: 101.6 });
  });

  it.each([
    [12, 12],
    [-3, 0],
    [45, 30],
    ['7.5', 7.5],
    ['', 10],
    ['abc', 10],
    [Number.NaN, 10],
  ])('margin %j is %j', (v, mm) => {
    expect(clampMargin(v)).toBe(mm);
  });

  it('splits pictures into pages in order', () => {
    expect(pagesOf([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
    expect(pagesOf([], 4)).toEqual([]);
    expect(pageCountText(1)).toBe('1 page. The first is shown above.');
    expect(pageCountText(3)).toBe('3 pages. The first is shown above.');
  });

  it('captions with the file name and the date in UTC', () => {
    expect(captionText({ path: '/photos/2024/IMG_0001.jpg', taken_at: 1718361000 })).toBe('IMG_0001.jpg · 14 Jun 2024, 10:30');
    expect(captionText({ path: 'C:\\Pics\\a.jpg', taken_at: null })).toBe('a.jpg · Unknown');
  });
});

describe('the print notes', () => {
  it.each([
    [0, 1, 0, ["1 video can't be printed."]],
    [3, 1, 0, ["1 video can't be printed, so it is left out."]],
    [3, 2, 0, ["2 videos can't be printed, so they are left out."]],
    [600, 0, 100, ['Print takes 500 photos at a time, the newest first: 100 photos left out. Pick fewer, or use a tag, to print the rest.']],
    [5, 0, 0, []],
  ])('%i pictures, %i videos, %i left out', (pictures, videos, leftOut, notes) => {
    expect(printNotes(pictures, videos, leftOut)).toEqual(notes);
  });
});
