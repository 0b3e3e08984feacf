import { describe, expect, it } from 'vitest';
import type { BurstOut, DupGroup, DupStatus, Photo } from '../../lib/api/types';
import {
  allExtras,
  beforeYearOf,
  burstStatusText,
  dateSummaryText,
  dupStatusText,
  framesToHide,
  leftBehindText,
  markOf,
  removeAllLabel,
  removeMessage,
  removeSetLabel,
  syncOfferText,
  visibleSets,
  withYear,
} from './cleanup-rules';

function photo(id: number, size = 1000): Photo {
  return { id, path: `/p/${id}.jpg`, size, mtime: 1, kind: 'photo', taken_at: 1_700_000_000 } as Photo;
}

function status(s: Partial<DupStatus>): DupStatus {
  return { done: 10, total: 10, groups: 0, extra_files: 0, extra_bytes: 0, hidden: 0, paused: false, held: false, ...s };
}

describe('duplicate sets', () => {
  const groups: DupGroup[] = [
    { hash: 'a', keeper: 1, photos: [photo(1), photo(2), photo(3)], synced: [3] },
    // Its only other copy is the sync's: not listed while sync copies are left out.
    { hash: 'b', keeper: 4, photos: [photo(4), photo(5)], synced: [5] },
    { hash: 'c', keeper: 7, photos: [photo(6), photo(7)], synced: [] },
  ];

  it('leaves sync copies out unless asked, and drops sets left with one copy', () => {
    expect(visibleSets(groups, false).map((s) => [s.hash, s.photos.map((p) => p.id)])).toEqual([
      ['a', [1, 2]],
      ['c', [6, 7]],
    ]);
    expect(visibleSets(groups, true).map((s) => s.hash)).toEqual(['a', 'b', 'c']);
  });

  it('marks each copy and counts only the extras as removable', () => {
    const [a, b, c] = visibleSets(groups, true);
    expect(a.photos.map((p) => markOf(a, p.id))).toEqual(['Keep', 'Extra', 'Sync']);
    expect(b.photos.map((p) => markOf(b, p.id))).toEqual(['Keep', 'Sync']);
    expect(c.photos.map((p) => markOf(c, p.id))).toEqual(['Extra', 'Keep']);
    expect(allExtras([a, b, c]).map((p) => p.id)).toEqual([2, 6]);
  });

  it.each([
    [1, 'Move all 1 extra file to the Recycle Bin…', 'Move the other duplicate to the Recycle Bin…', 'There is 1 duplicate created by sync. Show them:'],
    [1200, 'Move all 1,200 extra files to the Recycle Bin…', 'Move the other 1,200 duplicates to the Recycle Bin…', 'There are 1,200 duplicates created by sync. Show them:'],
  ])('labels for %d', (n, all, set, sync) => {
    expect([removeAllLabel(n), removeSetLabel(n), syncOfferText(n)]).toEqual([all, set, sync]);
  });

  it('asks with the count and total size of the files that go', () => {
    expect(removeMessage([photo(1, 1536), photo(2, 512)])).toBe(
      '2 files (2.0 KB) will be moved to the Recycle Bin. The one marked “Keep” in each set stays where it is. You can get them back from the Recycle Bin.',
    );
    expect(removeMessage([photo(1, 10)])).toMatch(/^1 file \(10 B\) will be moved/);
  });

  it.each([
    [{ groups: 0 }, 'No duplicates found'],
    [{ done: 3, total: 10, groups: 0 }, 'Checking for duplicates: 3 of 10 looked at.'],
    [{ groups: 1, extra_files: 1, extra_bytes: 2048 }, '1 set of duplicates · 1 extra file · 2.0 KB could be freed'],
    [
      { done: 5, total: 2000, groups: 3, extra_files: 4, extra_bytes: 100 },
      'Checking for duplicates: 5 of 2,000 looked at. 3 sets of duplicates · 4 extra files · 100 B could be freed',
    ],
  ])('status %j', (s, text) => expect(dupStatusText(status(s))).toBe(text));

  it('says how many files stayed when fewer moved than asked', () => {
    expect(leftBehindText(3, 3)).toBeNull();
    expect(leftBehindText(3, 2)).toMatch(/^1 file could not be moved/);
    expect(leftBehindText(3, 0)).toMatch(/^3 files could not be moved/);
  });
});

describe('bursts', () => {
  const bursts: BurstOut[] = [
    { best: 2, photos: [photo(1), photo(2), photo(3)] },
    { best: 4, photos: [photo(4), photo(5), photo(6), photo(7)] },
  ];

  it('hides every frame but the kept one, which is the proposal until the user chooses', () => {
    expect(framesToHide(bursts, new Map())).toEqual([1, 3, 5, 6, 7]);
    expect(framesToHide(bursts, new Map([[4, 7]]))).toEqual([1, 3, 4, 5, 6]);
    // A choice naming a frame that is no longer in the burst falls back to the proposal.
    expect(framesToHide(bursts.slice(0, 1), new Map([[1, 9]]))).toEqual([1, 3]);
  });

  it.each([
    [null, 'Looking…'],
    [[], 'No bursts found.'],
    [bursts, '2 bursts, 7 frames: 5 frames would be hidden.'],
  ])('status of %j', (list, text) => expect(burstStatusText(list, new Map())).toBe(text));
});

describe('missing dates', () => {
  it('keeps the years in their fixed order whatever is ticked', () => {
    expect(withYear([1904, 1970, 1980, 2000], 1970, false)).toEqual([1904, 1980, 2000]);
    expect(withYear([2000, 1904], 1970, true)).toEqual([1904, 1970, 2000]);
    expect(withYear([], 2000, true)).toEqual([2000]);
  });

  it.each([
    ['1700', 1826],
    ['1990', 1990],
    ['1990.7', 1990],
    [' 1985 ', 1985],
    ['3000', 2026],
    ['', null],
    ['abc', null],
    ['1e400', null],
  ])('before year %j → %j', (typed, kept) => expect(beforeYearOf(typed, 2026)).toBe(kept));

  it('says every item has a date, with nothing to show, when none is odd or missing', () => {
    const t = dateSummaryText({ total: 12, odd: 0, none_inside: 0, from_file: 0, undated: 0 });
    expect(t).toEqual({ allDated: 'Every one of your 12 photos and videos has a date.', lines: [], undated: null, canShow: false });
  });

  it('lists what is odd, what has no date and what is left', () => {
    expect(dateSummaryText({ total: 9, odd: 1, none_inside: 3, from_file: 2, undated: 2 })).toEqual({
      allDated: null,
      lines: [
        '1 photo and video has a date that counts as missing.',
        '3 photos and videos have no date inside them.',
        "2 of those show the file's date instead.",
      ],
      undated: '2 photos and videos are left with no date.',
      canShow: true,
    });
    const none = dateSummaryText({ total: 9, odd: 0, none_inside: 1, from_file: 1, undated: 0 });
    expect([none.lines[0], none.undated, none.canShow]).toEqual(['1 photo and video has no date inside it.', '0 photos and videos are left with no date.', false]);
  });
});
