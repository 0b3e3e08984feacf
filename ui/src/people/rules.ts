// The People page's pure rules: how typed names are tidied, the status line,
// the order of the named list and the selection of faces.

import type { FacePerson, PeopleStatus } from '../lib/api/types';
import { countText } from '../lib/text/count';

/** Trims; a name typed without any capital gets one at the start of each part. */
export function tidyName(typed: string): string {
  const t = typed.trim();
  if (t !== t.toLowerCase()) return t;
  return t.replace(/(^|[\s-])(\p{L})/gu, (_, before: string, letter: string) => before + letter.toUpperCase());
}

export function isBusy(s: PeopleStatus | null): boolean {
  return s !== null && (s.models !== 'ready' || s.done < s.total);
}

export function peopleStatusText(s: PeopleStatus): string {
  // The back end words its errors for the user.
  if (s.models === 'error') return s.error || 'Vexlo could not get the face models.';
  if (s.models === 'missing') return 'Face models not downloaded yet';
  if (s.models === 'downloading') {
    const p = s.model_total > 0 ? Math.floor((s.model_done * 100) / s.model_total) : 0;
    return `Downloading face models… ${p}%`;
  }
  if (s.error) return s.error;
  if (s.total === 0) return 'No photos to check for faces yet';
  if (s.paused && s.done < s.total) return `Paused at ${s.done} of ${s.total}`;
  if (s.done >= s.total) return `Faces checked in ${s.total === 1 ? 'the' : 'all'} ${countText(s.total, 'photo')}`;
  return `Looking for people… ${s.done} of ${countText(s.total, 'photo')}`;
}

/** The advice under the status while the models work through the photos. */
export function shouldAdviseWaiting(s: PeopleStatus): boolean {
  return s.models === 'ready' && !s.error && !s.paused && s.done < s.total;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

export type PeopleSort = 'name' | 'photos';

export function sortPeople(list: readonly FacePerson[], by: PeopleSort): FacePerson[] {
  return [...list].sort(
    (a, b) =>
      (by === 'photos' ? b.photos - a.photos : 0) || collator.compare(a.name ?? '', b.name ?? '') || a.id - b.id,
  );
}

export interface NamedPerson {
  id: number;
  name: string;
}

/** Everyone a chooser offers: named, not ignored, not the open person, by name. */
export function namedList(people: readonly FacePerson[], open: number | null): NamedPerson[] {
  return people
    .filter((p): p is FacePerson & { name: string } => p.name !== null && !p.hidden && p.id !== open)
    .map((p) => ({ id: p.id, name: p.name }))
    .sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()) || a.id - b.id);
}

export interface Selection {
  ids: ReadonlySet<number>;
  anchor: number | null;
}

export const NO_SELECTION: Selection = { ids: new Set(), anchor: null };

/** A click toggles a face; a Shift-click adds the run from a still listed anchor. */
export function clickFace(sel: Selection, listed: readonly number[], id: number, shift: boolean): Selection {
  const from = sel.anchor === null ? -1 : listed.indexOf(sel.anchor);
  const to = listed.indexOf(id);
  const ids = new Set(sel.ids);
  if (shift && from >= 0 && to >= 0) {
    for (let i = Math.min(from, to); i <= Math.max(from, to); i++) ids.add(listed[i]);
  } else if (ids.has(id)) ids.delete(id);
  else ids.add(id);
  return { ids, anchor: id };
}

/** Drops faces that are no longer listed. */
export function keepListed(sel: Selection, listed: readonly number[]): Selection {
  const here = new Set(listed);
  const ids = new Set([...sel.ids].filter((id) => here.has(id)));
  return ids.size === sel.ids.size ? sel : { ids, anchor: sel.anchor };
}

/** What the "See …" button of a card says. */
export function seeLabel(p: Pick<FacePerson, 'faces' | 'name'>): string {
  const what = p.faces === 1 ? 'the face' : `all ${p.faces} faces`;
  return `See ${what}${p.name ? ` of ${p.name}` : ''}`;
}

/** Rows of the chooser's list: likely candidates first, then everyone named, both filtered by the text. */
export function chooserRows(
  candidates: readonly NamedPerson[],
  named: readonly NamedPerson[],
  text: string,
): { likely: NamedPerson[]; all: NamedPerson[] } {
  const t = text.trim().toLowerCase();
  const fits = (p: NamedPerson) => t === '' || p.name.toLowerCase().includes(t);
  return { likely: candidates.filter(fits), all: named.filter(fits) };
}
