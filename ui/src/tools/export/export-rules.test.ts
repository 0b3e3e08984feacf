import { describe, expect, it } from 'vitest';
import type { Estimate } from '../../lib/api/types';
import { blocker, destinationPath, exportOptions, heicBox, includeBox, newForm, roomText, summaryText, type ExportForm } from './export-rules';
import { countLine, percent, resultSentence } from './export-run';

function estimate(over: Partial<Estimate> = {}): Estimate {
  return {
    items: 3, bytes: 3 * 1024 * 1024, left_out: { private: 0, hidden: 0, extra_copies: 0, missing: 0 },
    private_in_set: 0, hidden_in_set: 0, heic_in_set: 0, free_bytes: null, dest_exists: false, ...over,
  };
}

const form = (over: Partial<ExportForm> = {}): ExportForm => ({ ...newForm(new Date(2024, 7, 14), '/home/ann/Documents'), ...over });

describe('destination path', () => {
  it.each([
    ['/home/ann/', 'holiday', 'zip', '/home/ann/holiday.zip'],
    ['  /home/ann//  ', ' holiday ', 'folder', '/home/ann/holiday'],
    ['/home/ann', 'Trip.ZIP', 'zip', '/home/ann/Trip.ZIP'],
    ['D:\\Photos\\', 'holiday', 'zip', 'D:\\Photos\\holiday.zip'],
    ['/home/ann', '   ', 'zip', ''],
    ['  ', 'holiday', 'folder', ''],
  ] as const)('%j + %j as %s → %j', (parent, name, pack, out) => {
    expect(destinationPath(parent, name, pack)).toBe(out);
  });
});

describe('the checks before Export, in order', () => {
  const bad = 'A name cannot have any of these in it: \\ / : * ? " < > |';
  it.each([
    ['an empty set', 0, estimate(), form(), 'Nothing to export. There are no photos in this set. Choose other photos above.', true],
    ['no estimate yet, even with a blank parent', 3, null, form({ parent: '' }), 'Counting…', true],
    ['only private or hidden photos', 3, estimate({ items: 0 }), form({ parent: '' }),
      'Nothing to export. Everything in this set is private or hidden. Tick them under Include, or choose other photos above.', true],
    ['a blank parent before a bad name', 3, estimate(), form({ parent: ' ', name: 'a:b' }), 'Choose the folder to save the export in.', false],
    ['a blank zip name', 3, estimate(), form({ pack: 'zip', name: '  ' }), 'Type a name for the zip file.', false],
    ['a blank folder name', 3, estimate(), form({ name: '' }), 'Type a name for the new folder.', false],
    ['a colon', 3, estimate(), form({ name: 'a:b' }), bad, false],
    ['a bar before a trailing dot', 3, estimate(), form({ name: 'a|b.' }), bad, false],
    ['a trailing dot', 3, estimate(), form({ name: 'holiday.' }), 'A name cannot end with a dot or a space.', false],
    ['a trailing blank', 3, estimate(), form({ name: 'holiday ' }), 'A name cannot end with a dot or a space.', false],
    ['a zip that is there, before the room', 3, estimate({ dest_exists: true, free_bytes: 1 }), form({ pack: 'zip' }),
      'A file with that name is already there. Type another name for the zip file.', false],
    ['too little room', 3, estimate({ free_bytes: 1024 }), form(), 'There is not enough free room at this place for the export.', false],
  ])('%s', (_, count, e, f, text, status) => {
    expect(blocker(count, e, f)).toEqual({ text, status });
  });

  it('lets a folder export go into a folder that is already there', () => {
    expect(blocker(3, estimate({ dest_exists: true, free_bytes: 10 ** 9 }), form())).toBeNull();
  });
});

describe('the estimate texts', () => {
  it('counts the items and their size, with the list file when ticked', () => {
    expect(summaryText(estimate({ items: 1, bytes: 2048 }), false)).toBe('1 item, about 2.0 KB.');
    expect(summaryText(estimate(), true)).toBe('3 items, about 3.0 MB plus the list file.');
  });

  it.each([
    [estimate(), '/home/ann', null],
    [estimate({ free_bytes: 5 * 1024 ** 3 }), '/home/ann', { text: '5.0 GB free on /home/ann.', short: false }],
    [estimate({ free_bytes: 5 * 1024 ** 3 }), 'D:\\Photos', { text: '5.0 GB free on D:.', short: false }],
    [estimate({ free_bytes: 1024 }), 'D:\\Photos', { text: 'D: has only 1.0 KB free. Choose another place, or make smaller copies.', short: true }],
  ])('room %#', (e, parent, out) => {
    expect(roomText(e, parent)).toEqual(out);
  });
});

describe('the Change and Include boxes', () => {
  it('smaller copies tick and lock JPG, and originals give back the own choice', () => {
    const own = form({ toJpg: false });
    expect(heicBox(4, { ...own, size: 'smaller' })).toEqual({ checked: true, disabled: true, note: '(smaller copies are always JPG)' });
    expect(exportOptions({ ...own, size: 'smaller' }).to_jpg).toBe(true);
    expect(heicBox(4, own)).toEqual({ checked: false, disabled: false, note: '(4 iPhone pictures in this set)' });
    expect(exportOptions(own).to_jpg).toBe(false);
    expect(heicBox(0, form({ toJpg: true }))).toEqual({ checked: false, disabled: true, note: '(none in this set)' });
  });

  it('a kind the set lacks is unticked and locked; before the estimate the form rules', () => {
    expect(includeBox(null, true)).toEqual({ checked: true, disabled: false, note: '' });
    expect(includeBox(0, true)).toEqual({ checked: false, disabled: true, note: '(none in this set)' });
    expect(includeBox(2, false)).toEqual({ checked: false, disabled: false, note: '(2 in this set)' });
  });
});

describe('the export window', () => {
  const report = { exported: 2, bytes: 2048, problems: [], skipped: 0, stopped: false, failed: null, output: '/home/ann/holiday.zip' };
  it.each([
    [{ error: null, report }, 'Exported 2 items (2.0 KB) to /home/ann/holiday.zip'],
    [{ error: null, report: { ...report, skipped: 1 } }, 'Exported 2 items (2.0 KB) to /home/ann/holiday.zip. 1 item could not be exported.'],
    [{ error: null, report: { ...report, stopped: true } }, 'Stopped after 2 items (2.0 KB).'],
    [{ error: 'The disk is full.', report: { ...report, failed: 'The disk is full.' } }, 'Stopped after 2 items. The disk is full.'],
  ])('result %#', (result, text) => {
    expect(resultSentence(result)).toBe(text);
  });

  it('fills the bar by bytes when known, else by items, never past 100', () => {
    const p = { done: 1, total: 4, bytes_done: 0, bytes_total: 0, current: 'a.jpg' };
    expect(percent('running', p)).toBe(25);
    expect(percent('running', { ...p, bytes_done: 2, bytes_total: 3 })).toBe(67);
    expect(percent('running', { ...p, bytes_done: 9, bytes_total: 3 })).toBe(100);
    expect(percent('complete', null)).toBe(100);
    expect(percent('stopped', null)).toBe(0);
  });

  it('counts from the report once ended, since the last progress can lag behind', () => {
    const p = { done: 1, total: 3, bytes_done: 0, bytes_total: 0, current: 'a.jpg' };
    expect(countLine('running', null, null)).toBe('Starting…');
    expect(countLine('running', p, null)).toBe('1 of 3');
    expect(countLine('complete', p, { error: null, report: { ...report, exported: 2, skipped: 1 } })).toBe('3 of 3');
    expect(countLine('stopped', p, { error: null, report: { ...report, stopped: true } })).toBe('2 of 3');
  });
});
