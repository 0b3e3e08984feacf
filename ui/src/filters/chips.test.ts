import { describe, expect, it } from 'vitest';
import { defaultView } from '../lib/state/view-filter';
import { cameraLabel, emptyText, filterChips, filterNames, type FilterState } from './chips';
import { NO_SWITCHES } from './filter-model.svelte';

const state = (s: Partial<FilterState> = {}, sw: Partial<FilterState['switches']> = {}): FilterState => ({
  switches: { ...NO_SWITCHES, ...sw }, view: defaultView(null), period: null, recent: false, recentDays: 30,
  personName: (id) => (id === 1 ? 'Alice' : null), folderName: (id) => (id === 4 ? 'Holiday' : null), cameraName: cameraLabel,
  ...s,
});

describe('filter chips', () => {
  it('lists the chips in order, with their clear buttons', () => {
    const f = state({ view: { ...defaultView('video'), folderId: 4 }, period: 'd:2024-03-05' }, { tag: 'beach', utag: 'tag:Family', person: 1, camera: 'vendor:' });
    expect(filterChips(f).map((c) => [c.text, c.clear])).toEqual([
      ['Auto tagged “Beach”', 'Clear tag'],
      ['Tagged “Family”', 'Clear tag'],
      ['Person “Alice”', 'Clear person'],
      ['Camera “Misc”', 'Clear camera'],
      ['Videos only', 'Show photos and videos'],
      ['Folder “Holiday”', 'Clear folder'],
      ['Showing only 5 March 2024', 'Show all dates'],
    ]);
  });
  it('names a chosen trip, and one that is gone as unknown', () => {
    expect(filterChips(state({ tripName: 'Alps' })).map((c) => [c.text, c.clear])).toEqual([['Trip “Alps”', 'Clear trip']]);
    expect(filterNames(state({ tripName: 'unknown', view: { ...defaultView('photo'), folderId: 4 } }))).toEqual([
      'Photos only', 'Folder “Holiday”', 'Trip “unknown”',
    ]);
  });
  it('names the picked filter plainly and a lost folder as unknown', () => {
    expect(filterNames(state({ view: { ...defaultView(null), folderId: 9 }, period: 'undated' }, { utag: 'picked' }))).toEqual([
      'Picked', 'Folder “unknown”', 'Showing only items without a date',
    ]);
  });
});

describe('empty texts', () => {
  it.each<[Partial<FilterState>, Partial<FilterState['switches']>, string]>([
    [{ pendingImport: true }, { person: 1 }, 'Nothing new here: everything from this source was imported before.'],
    [{}, { camera: 'Pocket Cam' }, 'No photos from this camera here.'],
    [{}, { find: true }, 'None of the found photos are here.'],
    [{}, { person: 1 }, 'No photos of this person here.'],
    [{}, { utag: 'picked' }, 'Nothing is picked.'],
    [{ period: 'y:2020' }, {}, 'No photos or videos from this period here.'],
    [{ tripName: 'Alps' }, {}, 'No photos or videos from this trip here.'],
    [{ recent: true, recentDays: 1 }, {}, 'No photos or videos in the last day.'],
    [{ view: defaultView('photo') }, {}, 'No photos here yet.'],
    [{}, {}, 'No photos or videos here yet.'],
  ])('%j %j', (s, sw, text) => expect(emptyText(state(s, sw))).toBe(text));
});
