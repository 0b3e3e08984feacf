import { describe, expect, it } from 'vitest';
import type { Photo } from '../../lib/api/types';
import { captionDate, captionPlace, dropFailed, movedAway, photoSeconds, playCycle, startIndex, step } from './player-rules';
import { chosenScreen, playScreen, screenLabel } from './play-choices';

const photo = (id: number, taken_at: number | null, kind: Photo['kind'] = 'photo'): Photo => ({
  id, folder_id: 1, path: `/p/${id}.jpg`, size: 1, mtime: 1, width: 10, height: 10, taken_at, camera: null,
  gps_lat: null, gps_lon: null, kind, duration_ms: null, missing: false,
});
const ids = (list: readonly Photo[]) => list.map((p) => p.id);

// A fixed sequence of "random" numbers, repeated.
const sequence = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length];
};

describe('play order', () => {
  const photos = [photo(3, 200), photo(1, null), photo(2, 100), photo(4, 200), photo(5, 50, 'video'), photo(6, null)];

  it.each([
    ['arranged', [3, 1, 2, 4, 6]],
    ['newest', [3, 4, 2, 1, 6]],
    ['oldest', [2, 3, 4, 1, 6]],
  ] as const)('%s plays pictures only, undated last and ties by id → %j', (order, want) => {
    expect(ids(playCycle(photos, order))).toEqual(want);
  });

  it('shuffle is a permutation of the pictures, made again when the show wraps round forward', () => {
    const random = sequence(0.1, 0.7, 0.4, 0.9, 0.2, 0.5);
    const cycle = playCycle(photos, 'shuffle', random);
    expect([...ids(cycle)].sort()).toEqual([1, 2, 3, 4, 6]);
    let at = { cycle, index: 0 };
    for (let i = 0; i < 4; i++) at = step(at, 1, 'shuffle', random);
    expect(at.index).toBe(4);
    const wrapped = step(at, 1, 'shuffle', random);
    expect(wrapped.index).toBe(0);
    expect(wrapped.cycle).not.toBe(cycle);
    expect([...ids(wrapped.cycle)].sort()).toEqual([1, 2, 3, 4, 6]);
    expect(ids(wrapped.cycle)).not.toEqual(ids(cycle));
  });

  it('other orders wrap round to the same order, and back from the first goes to the last', () => {
    const cycle = playCycle(photos, 'arranged');
    expect(step({ cycle, index: 4 }, 1, 'arranged')).toEqual({ cycle, index: 0 });
    expect(step({ cycle, index: 0 }, -1, 'arranged')).toEqual({ cycle, index: 4 });
  });

  it('starts at the start photo when it plays, else at the first', () => {
    const cycle = playCycle(photos, 'arranged');
    expect(startIndex(cycle, 2)).toBe(2);
    expect(startIndex(cycle, 5)).toBe(0); // a video is not played
    expect(startIndex(cycle, null)).toBe(0);
  });

  it('each photo stays at least one second', () => {
    expect([photoSeconds(0), photoSeconds(-3), photoSeconds(Number.NaN), photoSeconds(8)]).toEqual([1, 1, 1, 8]);
  });
});

describe('photos that fail to load', () => {
  const cycle = [photo(1, 1), photo(2, 2), photo(3, 3)];

  it.each([
    ['the shown one: the next takes its place', 1, 2, [1, 3], 1],
    ['the shown last one: play goes round to the first', 2, 3, [1, 2], 0],
    ['one before the shown one: the shown one stays', 2, 1, [2, 3], 1],
    ['one not in play: nothing changes', 1, 9, [1, 2, 3], 1],
  ])('%s', (_, index, failed, want, wantIndex) => {
    const at = dropFailed({ cycle, index }, failed);
    expect(ids(at.cycle)).toEqual(want);
    expect(at.index).toBe(wantIndex);
  });

  it('every photo failing leaves nothing to play', () => {
    let at = { cycle, index: 0 };
    for (const p of cycle) at = dropFailed(at, p.id);
    expect(at.cycle).toEqual([]);
  });
});

describe('the screen saver quits on a move of more than 12 px', () => {
  it.each([
    [{ x: 112, y: 100 }, false],
    [{ x: 94, y: 106 }, false],
    [{ x: 113, y: 100 }, true],
    [{ x: 93, y: 106 }, true],
    [{ x: 100, y: 87 }, true],
  ])('from (100, 100) to %j → %s', (now, want) => {
    expect(movedAway({ x: 100, y: 100 }, now)).toBe(want);
  });
});

describe('captions', () => {
  it('the date is read as UTC with long names', () => {
    expect(captionDate(1709596800)).toBe('Tuesday 5 March 2024');
    expect(captionDate(1709683199)).toBe('Tuesday 5 March 2024');
    expect(captionDate(null)).toBe('');
  });

  it.each([
    [{ landmark: 'Eiffel Tower', locality: 'Paris' }, 'Eiffel Tower, Paris'],
    [{ landmark: null, locality: 'Paris' }, 'Paris'],
    [{ landmark: 'Eiffel Tower', locality: ' ' }, 'Eiffel Tower'],
    [null, ''],
  ])('place %j → %j', (place, want) => {
    expect(captionPlace(place)).toBe(want);
  });
});

describe('the screen to play on', () => {
  const one = { width: 1920, height: 1080, primary: true, current: true };
  const two = { width: 1280, height: 1024, primary: false, current: false };

  it('names screens with their size, the main one and where Vexlo is', () => {
    expect(screenLabel(one, 0)).toBe('Screen 1 (1920 × 1080), main, Vexlo is here');
    expect(screenLabel(two, 1)).toBe('Screen 2 (1280 × 1024)');
  });

  it.each([
    [[one, two], 1, 1],
    [[two, one], 5, 1],
    [[two, one], 'x', 1],
    [[two, two], null, 0],
  ])('screens %#, stored %j → %j', (screens, stored, want) => {
    expect(chosenScreen(screens, stored)).toBe(want);
  });

  it('hands an index only for another screen, full screen, with two or more', () => {
    expect(playScreen([one, two], 1, true)).toBe(1);
    expect(playScreen([one, two], 0, true)).toBeNull();
    expect(playScreen([one, two], 1, false)).toBeNull();
    expect(playScreen([two], 0, true)).toBeNull();
  });
});
