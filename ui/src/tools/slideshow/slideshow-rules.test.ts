import { describe, expect, it } from 'vitest';
import type { LiveFilter, Slideshow } from '../../lib/api/types';
import {
  copyName, datesText, dropPlace, durationText, filterDescription, freeName, insertionIndex, moveTo, nameProblem, secondsChoices, summaryText,
} from './slideshow-rules';

const show = (id: number, name: string): Slideshow => ({
  id, name, kind: 'fixed', filter: null, cap: 0, seconds: 5, order: 'shuffle', transition: 'fade', fit: 'fit', caption: false,
  screen_saver: false, daily_desktop: false, daily_lock: false, last_used: 0, count: 0,
});
const shows = [show(1, 'Summer'), show(2, 'Summer 2'), show(3, 'Trip copy')];

describe('slideshow names', () => {
  it.each([
    ['  ', null, 'Type a name for the slideshow.'],
    [' summer ', null, 'A slideshow with that name already exists.'],
    ['Summer', 1, null],
    ['Winter', null, null],
  ])('%j (except %j) → %j', (name, except, want) => {
    expect(nameProblem(name, shows, except)).toBe(want);
  });

  it('a live show from a set whose name is taken gets the next free number', () => {
    expect(freeName('Summer', shows)).toBe('Summer 3');
    expect(freeName('Autumn', shows)).toBe('Autumn');
  });

  it('copies are "copy", then "copy 2"', () => {
    expect(copyName('Summer', shows)).toBe('Summer copy');
    expect(copyName('Trip', shows)).toBe('Trip copy 2');
  });
});

describe('summaries', () => {
  it.each([
    [0, 'no photos yet'],
    [1, '1 photo · 5 s'],
    [12, '12 photos · 1 min'],
    [13, '13 photos · 1 min 5 s'],
    [1000, '1,000 photos · 1 h 23 min'],
  ])('%i photos of 5 s → %s', (count, want) => {
    expect(summaryText({ count, seconds: 5 })).toBe(want);
  });

  it('an hour and more rounds the minutes', () => {
    expect(durationText(3600)).toBe('1 h 0 min');
    expect(durationText(7199)).toBe('2 h 0 min');
  });

  it('the seconds list holds the show own value in order', () => {
    expect(secondsChoices(7)).toEqual([3, 5, 7, 8, 10, 15, 30, 60]);
    expect(secondsChoices(5)).toEqual([3, 5, 8, 10, 15, 30, 60]);
  });
});

describe('moving one photo', () => {
  it.each([
    [[1, 2, 3, 4], 3, 0, [3, 1, 2, 4]],
    [[1, 2, 3, 4], 1, 3, [2, 3, 4, 1]],
    [[1, 2, 3, 4], 1, 9, [2, 3, 4, 1]],
    [[1, 2, 3, 4], 2, 1, null],
    [[1, 2, 3, 4], 7, 0, null],
  ])('%j, %i to %i → %j', (order, id, at, want) => {
    expect(moveTo(order, id, at)).toEqual(want);
  });

  it('a drop counts the tile centres left of the pointer, the dragged tile among them', () => {
    const centres = [50, 160, 270, 380];
    expect(insertionIndex(centres, 10)).toBe(0);
    expect(insertionIndex(centres, 300)).toBe(3);
    // Tile 0 dropped between tiles 2 and 3: third among the others.
    expect(moveTo([1, 2, 3, 4], 1, dropPlace(0, 3))).toEqual([2, 3, 1, 4]);
    expect(moveTo([1, 2, 3, 4], 4, dropPlace(3, 1))).toEqual([1, 4, 2, 3]);
  });
});

const utc = (y: number, m: number, d = 1) => Date.UTC(y, m - 1, d) / 1000;
const filter = (f: Partial<LiveFilter>): LiveFilter => ({
  folder_id: null, kind: null, bounds: null, since: null, until: null, tag: null, person: null, camera: null, utag: null,
  label: null, recent_days: null, set_name: null, ...f,
});

describe('what a live show follows', () => {
  it.each([
    [utc(2019, 1), utc(2020, 1), '2019'],
    [utc(2019, 6), utc(2019, 7), 'June 2019'],
    [utc(2019, 6, 14), utc(2019, 6, 20), '14 Jun to 19 Jun 2019'],
    [utc(2018, 12, 30), utc(2019, 1, 3), '30 Dec 2018 to 2 Jan 2019'],
    [utc(2019, 6, 14), null, 'from 14 Jun 2019'],
    [null, utc(2019, 6, 14), 'until 13 Jun 2019'],
  ])('dates %j to %j → %s', (since, until, want) => {
    expect(datesText(since, until)).toBe(want);
  });

  it('joins the parts in order, with plain words for what is unknown', () => {
    const people = [{ id: 4, name: 'Rose', count: 3, face_id: null }];
    const folders = [{ id: 2, path: '/home/me/Pictures/Holidays' }];
    expect(filterDescription(filter({ person: 4, tag: 'Beach', camera: 'vendor:Canon', folder_id: 2, kind: 'photo', bounds: { south: 0, west: 0, north: 1, east: 1 } }), people, folders))
      .toBe('Rose, Beach, Canon, Holidays, photos, on the map');
    expect(filterDescription(filter({ person: 9, camera: 'vendor:', folder_id: 8, kind: 'video' }), people, folders))
      .toBe('a person, other cameras, a folder, videos');
    expect(filterDescription(filter({ label: ' Best of ', tag: 'Beach' }), people, folders)).toBe('Best of');
    expect(filterDescription(filter({}), people, folders)).toBe('everything');
  });
});
