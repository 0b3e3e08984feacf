import { describe, expect, it } from 'vitest';
import type { KeepReport, ZipLook } from '../../lib/api/types';
import { chooseDestination, percent, resultSentence, zipProblems, zipSpace, zipSummary, zipWhyNot } from './import-text';

const zip = (over: Partial<ZipLook>): ZipLook => ({
  name: 'a.zip', photos: 0, videos: 0, other: 0, archives: 0, encrypted: 0, unsafe_names: 0, too_big: 0,
  bytes: 0, free: 10 * 1024 ** 3, fits: true, ...over,
});
const report = (over: Partial<KeepReport>): KeepReport => ({
  batch: 1, copied: 0, already: 0, failed: 0, problems: [], bytes: 0, stopped: false, ...over,
});

describe('the zip dialog', () => {
  it.each([
    [{}, 'There are no photos or videos in this zip.'],
    [{ other: 2 }, 'There are no photos or videos in this zip. 2 other files will be left out.'],
    [{ photos: 1, bytes: 2048 }, '1 photo, 2.0 KB.'],
    [{ photos: 3, videos: 1, other: 1, bytes: 1024 * 1024 }, '3 photos and 1 video, 1.0 MB. 1 other file will be left out.'],
    [{ videos: 2, bytes: 10 }, '2 videos, 10 B.'],
  ])('summary of %j', (over, text) => {
    expect(zipSummary(zip(over))).toBe(text);
  });

  it('names each problem once, in the singular or plural', () => {
    expect(zipProblems(zip({ unsafe_names: 1, encrypted: 2, too_big: 1, archives: 1 }))).toEqual([
      '1 entry has an unsafe name and will be skipped.',
      '2 entries are encrypted and will be skipped.',
      '1 entry expands far more than it should and will be skipped.',
      '1 zip inside this zip will not be opened.',
    ]);
    expect(zipProblems(zip({ unsafe_names: 3, too_big: 2, archives: 2 }))).toEqual([
      '3 entries have unsafe names and will be skipped.',
      '2 entries expand far more than they should and will be skipped.',
      '2 zips inside this zip will not be opened.',
    ]);
    expect(zipProblems(zip({ photos: 4 }))).toEqual([]);
  });

  it('extracts only what fits and holds photos or videos', () => {
    expect(zipSpace(zip({ other: 3 }))).toBeNull();
    expect(zipWhyNot(zip({ other: 3 }))).toBe('There is nothing to extract');
    const big = zip({ photos: 1, bytes: 2048, free: 1024, fits: false });
    expect(zipSpace(big)).toEqual({ text: 'Needs 2.0 KB but only 1.0 KB is free where the Inbox is.', error: true });
    expect(zipWhyNot(big)).toBe('There is not enough free space for this zip');
    expect(zipSpace(zip({ photos: 1, bytes: 1024, free: 2048 }))).toEqual({
      text: 'Needs 1.0 KB. 2.0 KB is free where the Inbox is.',
      error: false,
    });
    expect(zipWhyNot(zip({ photos: 1 }))).toBeNull();
  });
});

describe('the result sentence', () => {
  it.each([
    [{ copied: 3, bytes: 3072 }, 'Imported 3 items (3.0 KB).'],
    [{ copied: 1, bytes: 10, already: 1 }, 'Imported 1 item (10 B). 1 was already in your folder.'],
    [{ already: 2, failed: 1 }, '2 were already in your folder. 1 could not be imported.'],
    [{ copied: 2, bytes: 10, stopped: true }, 'Stopped. Imported 2 items (10 B).'],
    [{ stopped: true }, 'Stopped before anything was imported.'],
    [{ stopped: true, failed: 1 }, 'Stopped before anything was imported.'],
    [{}, 'Nothing was imported.'],
  ])('%j', (over, text) => {
    expect(resultSentence(report(over))).toBe(text);
  });
});

describe('the destination', () => {
  const folders = [{ id: 1, path: '/a' }, { id: 2, path: '/sync' }, { id: 3, path: '/c' }];
  it.each([
    [3, 1, '/sync', 3],
    [9, 1, '/sync', 1],
    [null, 9, '/sync', 2],
    [null, 'x', null, 1],
    [null, null, '/gone', 1],
  ])('current %j, stored %j, sync %j → %j', (current, stored, sync, want) => {
    expect(chooseDestination(current as number | null, folders, stored, sync as string | null)).toBe(want);
  });
  it('is none without folders', () => {
    expect(chooseDestination(1, [], 1, null)).toBeNull();
  });
});

it('percent is rounded and capped', () => {
  expect([percent(1, 3), percent(5, 4), percent(1, 0)]).toEqual([33, 100, 0]);
});
