import { describe, expect, it } from 'vitest';
import type { Photo } from '../lib/api/types';
import { WorkSet } from './work-set.svelte';
import { firstShownSource, readToolSources, soundSource, sourceName, startWithText, type Source } from './working-on';
import { gridWindow } from './strip-layout';

describe('keeping a source sound', () => {
  it.each<[Source, boolean, boolean, string[] | null, Source]>([
    ['current', false, false, [], 'picked'],
    ['current', false, true, [], 'current'],
    ['tag:Beach', false, false, ['Sea'], 'picked'],
    ['tag:Beach', true, false, ['Sea'], 'filtered'],
    ['tag:Beach', true, false, ['Beach'], 'tag:Beach'],
    // Tags not read yet: the tag is kept until they are.
    ['tag:Beach', false, false, null, 'tag:Beach'],
    ['filtered', true, false, [], 'filtered'],
  ])('%s (own %s, photo %s, tags %j) → %s', (source, own, photo, tags, want) => {
    expect(soundSource(source, { own, photo, tags })).toBe(want);
  });

  it('the shared source first shown with nothing picked follows the chosen photo', () => {
    expect(firstShownSource('picked', 0, true)).toBe('current');
    expect(firstShownSource('picked', 2, true)).toBe('picked');
    expect(firstShownSource('picked', 0, false)).toBe('picked');
  });

  it('tools keep their own sources, "filtered" unless a sound one was stored', () => {
    expect(readToolSources({ slideshow: 'tag:x', mosaic: 'tag:', export: 7 })).toEqual({ slideshow: 'tag:x', mosaic: 'filtered', export: 'filtered' });
    expect(readToolSources('junk')).toEqual({ slideshow: 'filtered', mosaic: 'filtered', export: 'filtered' });
  });

  it('names the source as the slideshow tool and its dialog say it', () => {
    expect(sourceName('tag:Beach')).toBe('the tag “Beach”');
    expect(sourceName('current')).toBe('the current photo');
    expect(startWithText('picked', 1)).toBe('The 1 picked photo');
    expect(startWithText('filtered', 12)).toBe('The 12 filtered photos');
    expect(startWithText('tag:Beach', 2)).toBe('The 2 photos tagged “Beach”');
  });
});

const photo = (id: number, kind: 'photo' | 'video'): Photo =>
  ({ id, kind, folder_id: 1, path: `/p/${id}`, size: 1, mtime: 1, width: null, height: null, taken_at: null, camera: null, gps_lat: null, gps_lon: null, duration_ms: null, missing: false });

describe('loading the work', () => {
  it('a reply to an older request is dropped, and the current photo is counted by its kind', async () => {
    let release: (ids: number[]) => void = () => {};
    const api = {
      list_picked_ids: () => new Promise<number[]>((r) => (release = r)),
      list_filtered_ids: async () => [5, 6],
      list_tagged_ids: async () => [],
      kind_counts: async ({ ids }: { ids: number[] }) => [ids.length, 0] as [number, number],
    };
    const work = new WorkSet(api as never);
    const slow = work.load('picked', null, null);
    await work.load('current', photo(9, 'video'), null);
    release([1, 2, 3]);
    await slow;
    expect([work.ids, work.pictures, work.videos]).toEqual([[9], 0, 1]);
  });

  it('a failure empties the list and keeps the error', async () => {
    const api = { list_tagged_ids: async () => { throw new Error('Error: database: locked'); } };
    const work = new WorkSet(api as never);
    await work.load('tag:x', null, null);
    expect([work.ids, work.error]).toEqual([[], 'database: locked']);
  });
});

describe('the photo grid draws the rows in sight plus two', () => {
  it.each([
    // count, width, height, scrollTop → columns, first, last
    [100, 400, 400, 0, 2, 0, 10],
    [100, 400, 400, 1860, 2, 14, 30],
    [3, 1000, 800, 0, 5, 0, 3],
    [0, 400, 400, 0, 2, 0, 0],
  ])('%i cells in %ix%i at %i', (count, width, height, top, columns, first, last) => {
    expect(gridWindow(count, width, height, top)).toMatchObject({ columns, first, last });
  });
});
