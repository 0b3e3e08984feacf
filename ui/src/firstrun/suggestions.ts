// The folder rows of the folder step: what the back end's folder search
// offers, merged with what the user chose by hand. Paths are compared with
// either separator, without trailing separators and ignoring case.

import type { FolderSuggestion, SuggestionCount } from '../lib/api/types';
import { countText, numberText } from '../lib/text/count';
import { folderLabel } from '../lib/text/path';

export interface SuggestionRow {
  path: string;
  name: string;
  kind: string;
  ticked: boolean;
  note: string | null;
  included_in: string | null;
  count: { n: number; capped: boolean } | null;
}

export function normPath(p: string): string {
  return p.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();
}

export function samePath(a: string, b: string): boolean {
  return normPath(a) === normPath(b);
}

/** Whether `p` lies inside `outer`. */
export function isInside(p: string, outer: string): boolean {
  return normPath(p).startsWith(`${normPath(outer)}/`);
}

/** Same as, inside or containing. */
export function overlaps(a: string, b: string): boolean {
  return samePath(a, b) || isInside(a, b) || isInside(b, a);
}

export const isCloudPath = (p: string) => p.startsWith('cloud://');

export function toRow(s: FolderSuggestion, adding: boolean): SuggestionRow {
  return {
    path: s.path,
    name: s.name,
    kind: s.kind,
    ticked: adding ? false : s.ticked,
    note: s.note ?? null,
    included_in: s.included_in ?? null,
    count: null,
  };
}

export function withFound(rows: SuggestionRow[], s: FolderSuggestion, adding: boolean): SuggestionRow[] {
  if (rows.some((r) => overlaps(r.path, s.path))) return rows;
  return [...rows, toRow(s, adding)];
}

export function withCount(rows: SuggestionRow[], c: SuggestionCount): SuggestionRow[] {
  return rows.map((r) => (samePath(r.path, c.path) ? { ...r, count: { n: c.n, capped: c.capped } } : r));
}

export function withMore(rows: SuggestionRow[], more: readonly FolderSuggestion[], adding: boolean): SuggestionRow[] {
  const added = more.filter((s) => !rows.some((r) => samePath(r.path, s.path))).map((s) => toRow(s, adding));
  return [...rows, ...added];
}

export type HandChoice = { rows: SuggestionRow[]; note: string | null };

export function chooseByHand(rows: SuggestionRow[], path: string, libraryFolders: readonly string[]): HandChoice {
  const same = libraryFolders.find((f) => samePath(f, path));
  if (same !== undefined) return { rows, note: `${path} is already in your library.` };
  const outer = libraryFolders.find((f) => isInside(path, f));
  if (outer !== undefined) return { rows, note: `${path} is already in your library, inside ${outer}.` };
  const kept = rows.filter((r) => !overlaps(r.path, path));
  const row: SuggestionRow = {
    path,
    name: folderLabel(path),
    kind: 'known',
    ticked: true,
    note: 'chosen by you',
    included_in: null,
    count: null,
  };
  return { rows: [...kept, row], note: null };
}

export function shownRows(rows: readonly SuggestionRow[], adding: boolean, libraryFolders: readonly string[]): SuggestionRow[] {
  return rows.filter(
    (r) =>
      r.included_in === null &&
      !(r.count && r.count.n === 0 && !r.count.capped) &&
      !(adding && libraryFolders.some((f) => overlaps(f, r.path))),
  );
}

export function pathsToAdd(rows: readonly SuggestionRow[], adding: boolean, libraryFolders: readonly string[]): string[] {
  return shownRows(rows, adding, libraryFolders)
    .filter((r) => r.ticked)
    .map((r) => r.path);
}

/** The text at the right of a row. */
export function rowSideText(r: SuggestionRow): string {
  if (r.note) return r.note;
  if (isCloudPath(r.path)) return '';
  if (!r.count) return r.kind === 'further' ? '' : 'counting…';
  if (r.count.capped) return `${numberText(r.count.n)}+ items`;
  if (r.count.n === 0) return 'no photos or videos';
  return `about ${countText(r.count.n, 'item')}`;
}
