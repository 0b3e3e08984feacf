import { describe, expect, it } from 'vitest';
import {
  folderOf, formatOfPath, localStamp, opening, prefsAfterSave, readSavePrefs, resolvedFolder, saveChoice, SAVE_DEFAULTS,
  whyNotSave, type Chosen,
} from './save-rules';

describe('stored save preferences', () => {
  it('takes the default for each value of the wrong kind and rounds the quality into range', () => {
    expect(readSavePrefs(null)).toEqual(SAVE_DEFAULTS);
    expect(readSavePrefs([1, 2])).toEqual(SAVE_DEFAULTS);
    expect(readSavePrefs({ where: 'desk', other: 3, format: 'tiff', quality: '90', today: 1, show: 'yes' })).toEqual(SAVE_DEFAULTS);
    expect(readSavePrefs({ where: 'other', other: '/x', format: 'webp', quality: 140.4, today: true, show: true })).toEqual({
      where: 'other', other: '/x', format: 'webp', quality: 100, today: true, show: true,
    });
    expect(readSavePrefs({ quality: 0.2 }).quality).toBe(1);
    expect(readSavePrefs({ quality: 55.5 }).quality).toBe(56);
  });
});

describe('paths', () => {
  it.each([
    ['/home/a/Pictures/x.jpg', '/home/a/Pictures'],
    ['/x.jpg', '/'],
    ['C:\\x.png', 'C:\\'],
    ['D:\\Photos\\2024\\x.png', 'D:\\Photos\\2024'],
    ['x.jpg', null],
  ])('the folder of %s is %s', (path, folder) => expect(folderOf(path)).toBe(folder));

  it.each([
    ['a.PNG', 'png'], ['a.gif', 'gif'], ['a.webp', 'webp'], ['a.heic', 'jpg'], ['a.jpeg', 'jpg'], ['noext', 'jpg'], ['dir.png/file', 'jpg'],
  ])('%s is saved as %s', (path, format) => expect(formatOfPath(path)).toBe(format));
});

describe('opening the dialog', () => {
  const prefs = { ...SAVE_DEFAULTS, format: 'png' as const, today: true };

  it('with an original: beside it, in its format, with the stored date choice', () => {
    expect(opening(prefs, '/p/a.webp')).toMatchObject({ where: 'beside', format: 'webp', today: true });
    expect(opening({ ...prefs, today: false }, '/p/a.jpg')).toMatchObject({ format: 'jpg', today: false });
  });

  it('without an original, or one in the Photos library, "beside" becomes Pictures; the stored format and "today" hold', () => {
    expect(opening(prefs, null)).toMatchObject({ where: 'pictures', format: 'png', today: true });
    expect(opening({ ...prefs, today: false }, null).today).toBe(true);
    expect(opening(prefs, 'cloud://abc').where).toBe('pictures');
  });

  it('"Somewhere else" without a folder becomes Pictures, with one it stays', () => {
    expect(opening({ ...prefs, where: 'other', other: '' }, null).where).toBe('pictures');
    expect(opening({ ...prefs, where: 'other', other: '/out' }, null).where).toBe('other');
  });

  it('resolves the folder of each place, and says why Save cannot be pressed', () => {
    expect(resolvedFolder('beside', '/p/a.jpg', '/pics', '/o')).toBe('/p');
    expect(resolvedFolder('beside', 'cloud://a', '/pics', '/o')).toBeNull();
    expect(resolvedFolder('pictures', null, null, '/o')).toBeNull();
    expect(resolvedFolder('other', null, '/pics', '')).toBeNull();
    expect(whyNotSave('  ', '/p')).toBe('Type a name for the picture.');
    expect(whyNotSave('a', null)).toBe('Choose a folder to save in.');
    expect(whyNotSave('a', '/p')).toBeNull();
  });
});

describe('saving', () => {
  const now = new Date(2026, 0, 5, 7, 8, 9);
  const chosen: Chosen = {
    where: 'beside', other: '/o', folder: '/p', name: '  holiday  ', format: 'png', quality: 80.6, today: true, tag: ' Trip ', known: false, show: true,
  };

  it('sends no folder for "beside", the date only with an original, and shows only a library folder', () => {
    expect(saveChoice(chosen, true, now)).toEqual({
      dir: null, name: 'holiday', format: 'png', quality: 81, today: '2026:01:05 07:08:09', tag: 'Trip', library: false, show: false,
    });
    const collage = saveChoice({ ...chosen, where: 'pictures', folder: '/pics', known: true }, false, now);
    expect(collage).toMatchObject({ dir: '/pics', today: null, library: true, show: true });
  });

  it('remembers the date choice with an original and the format without one', () => {
    const stored = { ...SAVE_DEFAULTS, format: 'gif' as const, today: false };
    expect(prefsAfterSave(stored, chosen, true)).toEqual({ where: 'beside', other: '/o', format: 'gif', quality: 81, today: true, show: true });
    expect(prefsAfterSave(stored, chosen, false)).toMatchObject({ format: 'png', today: false });
  });

  it('writes the local time with two digits each', () => {
    expect(localStamp(new Date(2026, 11, 31, 23, 0, 5))).toBe('2026:12:31 23:00:05');
  });
});
