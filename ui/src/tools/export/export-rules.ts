// The export form's rules: the options and destination it sends, the checks
// that hold the Export button back, and the texts around the estimate.

import type { Estimate, OptionsDto } from '../../lib/api/types';
import { countText } from '../../lib/text/count';
import { sizeText } from '../../lib/text/size';

export interface ExportForm {
  size: 'original' | 'smaller';
  toJpg: boolean;
  names: 'keep' | 'date-first';
  layout: OptionsDto['layout'];
  includePrivate: boolean;
  includeHidden: boolean;
  listFile: boolean;
  pack: 'folder' | 'zip';
  parent: string;
  name: string;
}

export const LIST_FILE = 'vexlo-list.csv';

function day(d: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function newForm(today: Date, parent = ''): ExportForm {
  return {
    size: 'original', toJpg: false, names: 'keep', layout: 'year-date', includePrivate: false, includeHidden: false,
    listFile: false, pack: 'folder', parent, name: `Vexlo export ${day(today)}`,
  };
}

export function exportOptions(f: ExportForm): OptionsDto {
  return {
    size: f.size, to_jpg: f.size === 'smaller' || f.toJpg, names: f.names, layout: f.layout,
    include_private: f.includePrivate, include_hidden: f.includeHidden, list_file: f.listFile,
  };
}

/** The new folder's or zip file's full path; empty while the parent or the name is blank. */
export function destinationPath(parent: string, name: string, pack: ExportForm['pack']): string {
  const base = parent.trim().replace(/[\\/]+$/, '');
  const n = name.trim();
  if (parent.trim() === '' || n === '') return '';
  const sep = base.includes('\\') ? '\\' : '/';
  const file = pack === 'zip' && !n.toLowerCase().endsWith('.zip') ? `${n}.zip` : n;
  return `${base}${sep}${file}`;
}

const BAD_CHARS = ['\\', '/', ':', '*', '?', '"', '<', '>', '|'];
export const BAD_NAME = `A name cannot have any of these in it:${BAD_CHARS.map((c) => ` ${c}`).join('')}`;
export const NAME_END = 'A name cannot end with a dot or a space.';

/** Why Export cannot go yet; `status` when the sentence also stands in the status line. */
export interface Blocker {
  text: string;
  status: boolean;
}

export function blocker(count: number, estimate: Estimate | null, f: ExportForm): Blocker | null {
  if (count === 0) return { text: 'Nothing to export. There are no photos in this set. Choose other photos above.', status: true };
  if (!estimate) return { text: 'Counting…', status: true };
  if (estimate.items === 0) {
    return {
      text: 'Nothing to export. Everything in this set is private or hidden. Tick them under Include, or choose other photos above.',
      status: true,
    };
  }
  const fail = (text: string): Blocker => ({ text, status: false });
  if (f.parent.trim() === '') return fail('Choose the folder to save the export in.');
  const name = f.name.trim();
  if (name === '') return fail(f.pack === 'zip' ? 'Type a name for the zip file.' : 'Type a name for the new folder.');
  if (BAD_CHARS.some((c) => f.name.includes(c))) return fail(BAD_NAME);
  if (/[. ]$/.test(f.name)) return fail(NAME_END);
  if (f.pack === 'zip' && estimate.dest_exists) return fail('A file with that name is already there. Type another name for the zip file.');
  if (notEnoughRoom(estimate)) return fail('There is not enough free room at this place for the export.');
  return null;
}

function notEnoughRoom(e: Estimate): boolean {
  return e.free_bytes !== null && e.free_bytes < e.bytes;
}

export function itemsText(n: number): string {
  return countText(n, 'item');
}

/** The bold status line once nothing holds the export back. */
export function summaryText(e: Estimate, listFile: boolean): string {
  return `${itemsText(e.items)}, about ${sizeText(e.bytes)}${listFile ? ' plus the list file' : ''}.`;
}

/** The drive letter with its colon for a drive path, else the parent itself. */
export function placeName(parent: string): string {
  const drive = /^([A-Za-z]:)/.exec(parent.trim());
  return drive ? drive[1] : parent.trim();
}

/** The free room under the status line: none when unknown; `short` when it is not enough. */
export function roomText(e: Estimate, parent: string): { text: string; short: boolean } | null {
  if (e.free_bytes === null) return null;
  const free = sizeText(e.free_bytes);
  const place = placeName(parent);
  if (notEnoughRoom(e)) return { text: `${place} has only ${free} free. Choose another place, or make smaller copies.`, short: true };
  return { text: `${free} free on ${place}.`, short: false };
}

export interface IncludeBox {
  checked: boolean;
  disabled: boolean;
  note: string;
}

/** A Private or Hidden box: it follows the form until the estimate says how many the set holds. */
export function includeBox(inSet: number | null, ticked: boolean): IncludeBox {
  if (inSet === null) return { checked: ticked, disabled: false, note: '' };
  if (inSet === 0) return { checked: false, disabled: true, note: '(none in this set)' };
  return { checked: ticked, disabled: false, note: `(${inSet} in this set)` };
}

export function heicBox(heic: number | null, f: ExportForm): IncludeBox {
  if (f.size === 'smaller') return { checked: true, disabled: true, note: '(smaller copies are always JPG)' };
  if (heic === null) return { checked: f.toJpg, disabled: false, note: '' };
  if (heic === 0) return { checked: false, disabled: true, note: '(none in this set)' };
  return { checked: f.toJpg, disabled: false, note: `(${countText(heic, 'iPhone picture')} in this set)` };
}
