import { describe, expect, it } from 'vitest';
import { capitalise, countText } from './count';
import { coordText } from './place';
import { folderLabel, folderStateText, middleEllipsis, parentFolder } from './path';
import { aboutTime, dateTimeText, dayHeading, durationText } from './time';

describe('countText', () => {
  it.each([
    [1, 'photo', undefined, '1 photo'],
    [0, 'photo', undefined, '0 photos'],
    [2, 'item', undefined, '2 items'],
    [3, 'person', 'people', '3 people'],
  ])('%d %s', (n, word, plural, want) => {
    expect(countText(n, word, plural)).toBe(want);
  });

  it('formats the number in the locale', () => {
    expect(countText(12345, 'photo')).toBe(`${(12345).toLocaleString()} photos`);
  });

  it('capitalises the first letter only', () => {
    expect(capitalise('new item')).toBe('New item');
    expect(capitalise('')).toBe('');
  });
});

describe('aboutTime', () => {
  it.each([
    [0, 'under a minute'],
    [59, 'under a minute'],
    [60, 'about 1 min'],
    [89, 'about 1 min'],
    [90, 'about 2 min'],
    [3569, 'about 59 min'],
    [3570, 'about 1 h'],
    [3600 + 25 * 60, 'about 1 h 25 min'],
    [2 * 3600, 'about 2 h'],
    [10 * 3600 + 25 * 60, 'about 10 h'],
  ])('%d s', (s, want) => {
    expect(aboutTime(s)).toBe(want);
  });
});

describe('dates', () => {
  it.each([
    [null, 'Unknown'],
    [0, '1 Jan 1970, 00:00'],
    [1709629620, '5 Mar 2024, 09:07'],
    [1735689599, '31 Dec 2024, 23:59'],
  ])('dateTimeText(%s)', (t, want) => {
    expect(dateTimeText(t)).toBe(want);
  });

  it.each([
    [null, 'Undated'],
    ['2024-03-05', 'Tue 5 Mar 2024'],
    ['2000-01-01', 'Sat 1 Jan 2000'],
    ['2024-02-30', '2024-02-30'],
    ['March 2024', 'March 2024'],
  ])('dayHeading(%s)', (d, want) => {
    expect(dayHeading(d)).toBe(want);
  });

  it.each([
    [null, ''],
    [-1, ''],
    [Number.NaN, ''],
    [Number.POSITIVE_INFINITY, ''],
    [0, '0:00'],
    [5_999, '0:05'],
    [65_000, '1:05'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [3_723_000, '1:02:03'],
  ])('durationText(%s)', (ms, want) => {
    expect(durationText(ms)).toBe(want);
  });
});

describe('coordText', () => {
  it.each([
    [51.50735, -0.12776, '51.5074° N, 0.1278° W'],
    [-33.8688, 151.2093, '33.8688° S, 151.2093° E'],
    [0, 0, '0.0000° N, 0.0000° E'],
    [null, 3, ''],
    [3, null, ''],
  ])('%s, %s', (lat, lon, want) => {
    expect(coordText(lat, lon)).toBe(want);
  });
});

describe('folder texts', () => {
  it.each([
    ['/home/ann/Pictures', [], 'Pictures'],
    ['/home/ann/Pictures/', [], 'Pictures'],
    ['C:\\Users\\ann\\Photos', [], 'Photos'],
    ['D:', [], 'D:\\'],
    ['D:\\', [], 'D:\\'],
    ['cloud://photos', [], 'iCloud'],
    ['/a/x/Photos', ['/b/y/Photos', '/c/Other'], 'x › Photos'],
    ['/a/x/Photos', ['/b/x/Photos'], 'a › x › Photos'],
    ['/x/Photos', ['/y/x/Photos'], '/x/Photos'],
    ['/a/Photos', ['/a/Photos'], 'Photos'],
  ])('folderLabel(%s, %j)', (path, others, want) => {
    expect(folderLabel(path, others)).toBe(want);
  });

  it.each([
    ['/home/ann/Pictures', '/home/ann'],
    ['/home', '/'],
    ['C:\\Photos', 'C:\\'],
    ['C:\\Photos\\2024', 'C:\\Photos'],
    ['Photos', ''],
  ])('parentFolder(%s)', (path, want) => {
    expect(parentFolder(path)).toBe(want);
  });

  it.each([
    ['disconnected', 'Not connected'],
    ['missing', 'Folder not found'],
    ['error', 'Scan stopped'],
    ['ok', ''],
    [null, ''],
  ])('folderStateText(%s)', (s, want) => {
    expect(folderStateText(s)).toBe(want);
  });

  it.each([
    ['short', 10, 'short'],
    ['abcdefghij', 10, 'abcdefghij'],
    ['abcdefghijk', 10, 'abcde…hijk'],
    ['abcdefghijk', 9, 'abcd…hijk'],
    ['abcdef', 1, '…'],
  ])('middleEllipsis(%s, %d)', (text, max, want) => {
    expect(middleEllipsis(text, max)).toBe(want);
  });
});
