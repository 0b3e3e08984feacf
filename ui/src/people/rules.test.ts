import { describe, expect, it } from 'vitest';
import type { FacePerson, PeopleStatus } from '../lib/api/types';
import { chooserRows, clickFace, keepListed, namedList, NO_SELECTION, peopleStatusText, seeLabel, sortPeople, tidyName } from './rules';

describe('tidyName', () => {
  it.each([
    ['mary-jane smith', 'Mary-Jane Smith'],
    ['  alice  ', 'Alice'],
    ['élodie durand', 'Élodie Durand'],
    ['McDonald', 'McDonald'],
    ['van der Berg', 'van der Berg'],
    ['o', 'O'],
    ['   ', ''],
  ])('%j → %j', (typed, stored) => expect(tidyName(typed)).toBe(stored));
});

const status = (s: Partial<PeopleStatus>): PeopleStatus => ({
  models: 'ready', model_done: 0, model_total: 0, done: 0, total: 0, paused: false, rev: 0, error: null, offline: false, ...s,
});

describe('peopleStatusText', () => {
  it.each<[Partial<PeopleStatus>, string]>([
    [{ models: 'error', error: null }, 'Vexlo could not get the face models.'],
    [{ models: 'error', error: 'No network connection: Vexlo downloads the models for finding faces once it is online.', offline: true },
      'No network connection: Vexlo downloads the models for finding faces once it is online.'],
    [{ models: 'missing' }, 'Face models not downloaded yet'],
    [{ models: 'downloading', model_done: 1, model_total: 3 }, 'Downloading face models… 33%'],
    [{ models: 'downloading', model_total: 0 }, 'Downloading face models… 0%'],
    [{ error: 'The models for finding faces keep failing, so Vexlo goes on without them for now.', total: 3 },
      'The models for finding faces keep failing, so Vexlo goes on without them for now.'],
    [{ total: 0 }, 'No photos to check for faces yet'],
    [{ paused: true, done: 2, total: 5 }, 'Paused at 2 of 5'],
    [{ paused: true, done: 5, total: 5 }, 'Faces checked in all 5 photos'],
    [{ done: 1, total: 1 }, 'Faces checked in the 1 photo'],
    [{ done: 2, total: 5 }, 'Looking for people… 2 of 5 photos'],
  ])('%j', (s, text) => expect(peopleStatusText(status(s))).toBe(text));
});

const person = (id: number, name: string | null, photos = 1, hidden = false): FacePerson => ({
  id, name, hidden, confirmed: true, photos, faces: photos, unchecked: 0, mixed: null, looks_mixed: false,
  samples: [], custom_cover: false, suggestion: null,
});

describe('people lists', () => {
  const people = [person(3, 'bob', 2), person(1, 'Émile', 9), person(2, 'Bob', 2), person(4, 'anna', 5), person(5, null), person(6, 'Zed', 1, true)];
  it('sorts by name ignoring case and accents, then by id; by photos most first', () => {
    expect(sortPeople(people.slice(0, 4), 'name').map((p) => p.id)).toEqual([4, 2, 3, 1]);
    expect(sortPeople(people.slice(0, 4), 'photos').map((p) => p.id)).toEqual([1, 4, 2, 3]);
  });
  it('offers only named, shown people other than the open one', () => {
    expect(namedList(people, 2).map((p) => p.id)).toEqual([4, 3, 1]);
  });
  it('filters both chooser lists by the typed text', () => {
    const named = namedList(people, null);
    const rows = chooserRows([{ id: 4, name: 'anna' }], named, ' B ');
    expect(rows.likely).toEqual([]);
    expect(rows.all.map((p) => p.name)).toEqual(['Bob', 'bob']);
  });
  it('names what a card opens', () => {
    expect(seeLabel({ faces: 1, name: null })).toBe('See the face');
    expect(seeLabel({ faces: 4, name: 'Alice' })).toBe('See all 4 faces of Alice');
  });
});

describe('face selection', () => {
  const listed = [10, 11, 12, 13, 14];
  it('toggles on a click and adds a run on a Shift-click', () => {
    let s = clickFace(NO_SELECTION, listed, 11, false);
    s = clickFace(s, listed, 14, true);
    expect([...s.ids].sort()).toEqual([11, 12, 13, 14]);
    s = clickFace(s, listed, 12, false);
    expect([...s.ids].sort()).toEqual([11, 13, 14]);
    expect(s.anchor).toBe(12);
  });
  it('toggles just the face when the anchor is no longer listed', () => {
    let s = clickFace(NO_SELECTION, [1, 2, 3], 2, false);
    s = keepListed(s, [1, 3, 4]);
    expect([...s.ids]).toEqual([]);
    s = clickFace(s, [1, 3, 4], 4, true);
    expect([...s.ids]).toEqual([4]);
  });
  it('a Shift-click with nothing selected selects only the clicked face', () => {
    expect([...clickFace(NO_SELECTION, listed, 13, true).ids]).toEqual([13]);
  });
});
