import { describe, expect, it } from 'vitest';
import { defaultPaper, pageSizeError, paperGroups, paperRegion } from '../paper-sizes';
import { builtIsCurrent, defaultDoc, draftArgs, draftLines, jobLine, pictureSize, readDoc, sourceArg, summaryText } from './mosaic-doc';
import type { BuiltInfo, DraftResult } from '../../lib/api/types';

const draft = (d: Partial<DraftResult> = {}): DraftResult => ({ jpeg_base64: '', cols: 10, rows: 12, tiles: 120, photos: 40, skipped: 0, gap_used: 8, key: 'k1', ...d });
const built: BuiltInfo = { key: 'k1', width: 2400, height: 3000, dpi: 300, levels: 5, built_at: 1, cols: 10, rows: 12 };

describe('the mosaic document', () => {
  it('reads what is no object as the defaults, clamps numbers and reads old sources as Filtered', () => {
    expect(readDoc('not json', 'GB')).toEqual(defaultDoc('GB'));
    expect(readDoc('[1]', 'US')).toEqual(defaultDoc('US'));
    expect(readDoc(null, 'US').paper).toBe('8x10in');
    expect(readDoc('{}', 'DE').paper).toBe('20x30cm');
    const d = readDoc(JSON.stringify({ target: 7, focusX: 3, focusY: -1, zoom: 9, paper: 'moon', tileMm: 1, source: 'library', gap: 12.6, blend: 2 }), 'DE');
    expect(d).toMatchObject({ target: 7, focusX: 1, focusY: 0, zoom: 4, paper: '20x30cm', tileMm: 3, source: 'filtered', gap: 13, blend: 1 });
    expect(readDoc(JSON.stringify({ source: 'browse', paper: 'original' }), null)).toMatchObject({ source: 'filtered', paper: 'original' });
    expect(readDoc(JSON.stringify({ source: 'tag:Sea', target: 1.5 }), null)).toMatchObject({ source: 'tag:Sea', target: null });
  });

  it('takes the region from the first language that names one', () => {
    expect(paperRegion(['en', 'fr-CA'])).toBe('CA');
    expect(paperRegion(['de'])).toBe('DE');
    expect(paperRegion([])).toBeNull();
    expect(paperGroups('US')[0].label).toBe('Prints (inches)');
    expect(paperGroups('FR')[0].label).toBe('Prints (cm)');
    expect(defaultPaper('PH')).toBe('8x10in');
  });
});

describe('the picture size', () => {
  it.each([
    [{ paper: '8x10in' }, null, { wPx: 2400, hPx: 3000, dpi: 300 }],
    [{ paper: '8x10in', landscape: true }, null, { wPx: 3000, hPx: 2400, dpi: 300 }],
    [{ paper: 'a1' }, null, { wPx: 3508, hPx: 4967, dpi: 150 }],
    [{ paper: 'original' }, { width: 4000, height: 3000 }, { wPx: 4000, hPx: 3000, dpi: 300, error: null }],
    [{ paper: 'original' }, null, { wPx: 2362, hPx: 3543, dpi: 300 }],
  ])('%o with photo %o', (patch, photo, want) => {
    expect(pictureSize({ ...defaultDoc('DE'), ...patch }, photo, 'DE')).toMatchObject(want);
  });

  it('refuses a side over 16,384 px with the page sentence, and then has no arguments', () => {
    const size = pictureSize({ ...defaultDoc(null), paper: 'original' }, { width: 20000, height: 1000 }, null);
    expect(size.error).toBe('That page would be 20000 × 1000 pixels; the longest side can be at most 16,384. Choose a smaller page or a lower resolution.');
    expect(draftArgs(defaultDoc(null), 5, size, { which: 'picked' })).toBeNull();
    expect(pageSizeError(0, 10, 300)).toBe('Give the page a width and a height.');
  });

  it('sends the design with the source and no arguments without a source photo', () => {
    const doc = { ...defaultDoc('DE'), tileMm: 20, gap: 5, blend: 0.25 };
    const size = pictureSize(doc, null, 'DE');
    expect(draftArgs(doc, null, size, { which: 'picked' })).toBeNull();
    expect(draftArgs(doc, 9, size, sourceArg('tag:Sea', null))).toEqual({
      source: { which: 'tag', tag: 'Sea' }, target: 9, focus_x: 0.5, focus_y: 0.5, zoom: 1, paper_w_mm: 200, paper_h_mm: 300,
      dpi: 300, tile_mm: 20, gap: 5, blend: 0.25,
    });
    const browse = { order: 'newest' as const, folderId: 3, kind: null, bounds: null, maxId: 99, since: null, until: 5, search: false };
    expect(sourceArg('filtered', browse)).toEqual({
      which: 'browse', order: 'newest', folder_id: 3, kind: null, bounds: null, max_id: 99, since: null, until: 5, search: false,
    });
  });
});

describe('what the tool says', () => {
  it('counts the built picture current only with a draft of the same key', () => {
    expect(builtIsCurrent(built, draft())).toBe(true);
    expect(builtIsCurrent(built, null)).toBe(false);
    expect(builtIsCurrent(built, draft({ key: 'k2' }))).toBe(false);
    expect(summaryText('built', built, draft({ key: 'k2' }))).toBe('Final · 2,400 × 3,000 px · 300 dpi · 120 tiles (10 × 12) · out of date');
    expect(summaryText('draft', built, draft({ tiles: 1, cols: 1, rows: 1 }))).toBe('Quick draft · 1 tile (1 × 1)');
  });

  it('explains repeats, skipped photos and a stale picture', () => {
    expect(draftLines(draft(), 8, false)).toEqual(['120 tiles from 40 photos. Some photos will repeat.']);
    expect(draftLines(draft({ tiles: 4, photos: 4, gap_used: 0, skipped: 1 }), 8, true)).toEqual([
      '4 tiles from 4 photos.',
      'There are too few photos to keep repeats apart.',
      '1 photo could not be read and was left out.',
      'The settings have changed since the picture was built: build it again to save.',
    ]);
    expect(draftLines(draft({ gap_used: 1, skipped: 2 }), 8, false).slice(1)).toEqual([
      'There are not enough photos to keep repeats 8 tiles apart: they are at least 1 tile apart.',
      '2 photos could not be read and were left out.',
    ]);
  });

  it.each([
    [{ kind: 'build', done: 0, total: 0 }, 'Choosing a photo for every tile…'],
    [{ kind: 'build', done: 3, total: 10 }, 'Placing photos: 3 of 10'],
    [{ kind: 'build', done: 10, total: 10 }, 'Writing the picture and the views for zooming…'],
    [{ kind: 'index', done: 0, total: 0 }, 'Looking for photos that have not been prepared…'],
    [{ kind: 'index', done: 2, total: 9 }, '2 of 9 photos prepared'],
  ] as const)('job %o reads %s', (job, text) => {
    expect(jobLine({ ...job, external: false })).toBe(text);
  });
});
