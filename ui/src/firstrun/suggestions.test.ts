import { describe, expect, it } from 'vitest';
import type { FolderSuggestion } from '../lib/api/types';
import {
  chooseByHand,
  overlaps,
  pathsToAdd,
  rowSideText,
  shownRows,
  toRow,
  withCount,
  withFound,
  withMore,
  type SuggestionRow,
} from './suggestions';

const s = (path: string, over: Partial<FolderSuggestion> = {}): FolderSuggestion => ({
  path,
  name: path.split('/').pop()!,
  kind: 'known',
  ticked: true,
  note: null,
  included_in: null,
  ...over,
});

describe('path relations', () => {
  it.each([
    ['/home/a/Pictures', '/home/a/pictures/', true],
    ['C:\\Users\\A\\Pictures', 'c:/users/a', true],
    ['/home/a/Pictures/2024', '/home/a/Pictures', true],
    ['/home/a/Pictures2', '/home/a/Pictures', false],
    ['/home/b', '/home/a', false],
  ])('%s and %s overlap: %s', (a, b, want) => {
    expect(overlaps(a, b)).toBe(want);
    expect(overlaps(b, a)).toBe(want);
  });
});

describe('folder rows', () => {
  it('unticks every offered row when adding', () => {
    expect(toRow(s('/p'), true).ticked).toBe(false);
    expect(toRow(s('/p'), false).ticked).toBe(true);
  });

  it('does not add a found place inside, around or equal to a listed one', () => {
    let rows = [toRow(s('/home/a/Pictures'), false)];
    rows = withFound(rows, s('/home/a/Pictures/Trips'), false);
    rows = withFound(rows, s('/home/a'), false);
    rows = withFound(rows, s('/home/a/pictures/'), false);
    rows = withFound(rows, s('/media/disk/DCIM', { kind: 'further' }), false);
    expect(rows.map((r) => r.path)).toEqual(['/home/a/Pictures', '/media/disk/DCIM']);
  });

  it('sets counts by path and appends only new places from "Look for more"', () => {
    let rows = [toRow(s('/a'), false)];
    rows = withCount(rows, { path: '/A/', n: 12, capped: false });
    rows = withMore(rows, [s('/a', { ticked: false }), s('/b', { ticked: false })], false);
    expect(rows.map((r) => [r.path, r.count])).toEqual([
      ['/a', { n: 12, capped: false }],
      ['/b', null],
    ]);
  });

  it('replaces both listed suggestions when their parent is chosen by hand', () => {
    const rows = [toRow(s('/home/a/Pictures'), false), toRow(s('/home/a/Videos'), false), toRow(s('/srv'), false)];
    const r = chooseByHand(rows, '/home/a', []);
    expect(r.note).toBeNull();
    expect(r.rows.map((x) => [x.path, x.name, x.note, x.ticked])).toEqual([
      ['/srv', 'srv', null, true],
      ['/home/a', 'a', 'chosen by you', true],
    ]);
  });

  it.each([
    ['/lib/photos', '/lib/photos is already in your library.'],
    ['/lib/photos/2024', '/lib/photos/2024 is already in your library, inside /lib/photos.'],
  ])('adds nothing for %s, already in the library', (path, note) => {
    const rows = [toRow(s('/x'), false)];
    const r = chooseByHand(rows, path, ['/lib/photos']);
    expect(r.rows).toBe(rows);
    expect(r.note).toBe(note);
  });

  it('shows neither included nor empty rows, nor library folders when adding', () => {
    const rows: SuggestionRow[] = [
      toRow(s('/a'), false),
      toRow(s('/a/docs', { included_in: 'a' }), false),
      { ...toRow(s('/empty'), false), count: { n: 0, capped: false } },
      { ...toRow(s('/capped'), false), count: { n: 0, capped: true } },
      toRow(s('/lib/sub'), false),
      { ...toRow(s('/off'), false), ticked: false },
    ];
    expect(shownRows(rows, false, ['/lib']).map((r) => r.path)).toEqual(['/a', '/capped', '/lib/sub', '/off']);
    expect(shownRows(rows, true, ['/lib']).map((r) => r.path)).toEqual(['/a', '/capped', '/off']);
    expect(pathsToAdd(rows, true, ['/lib'])).toEqual(['/a', '/capped']);
  });
});

describe('row side text', () => {
  const row = (over: Partial<SuggestionRow>): SuggestionRow => ({ ...toRow(s('/p'), false), ...over });
  it.each([
    [row({ note: 'chosen by you' }), 'chosen by you'],
    [row({}), 'counting…'],
    [row({ kind: 'further' }), ''],
    [row({ path: 'cloud://photos' }), ''],
    [row({ count: { n: 5000, capped: true } }), `${(5000).toLocaleString()}+ items`],
    [row({ count: { n: 0, capped: false } }), 'no photos or videos'],
    [row({ count: { n: 1, capped: false } }), 'about 1 item'],
    [row({ count: { n: 42, capped: false } }), 'about 42 items'],
  ])('%#', (r, want) => {
    expect(rowSideText(r)).toBe(want);
  });
});
