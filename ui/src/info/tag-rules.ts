// User tag names and the tag picker's list: what is offered for a typed
// text and what Enter chooses.

export const MOST_TAG_CHARS = 60;
export const MOST_ROWS = 6;

/** The name a typed text stands for: trimmed, one leading "#" off, single spaces; null when not acceptable. */
export function tagName(typed: string): string | null {
  const name = typed.trim().replace(/^#/, '').replace(/\s+/g, ' ').trim();
  return name.length > 0 && [...name].length <= MOST_TAG_CHARS ? name : null;
}

export interface TagUse {
  name: string;
  /** How many of the given photos carry it. */
  on: number;
}

export interface PickerList {
  rows: (TagUse & { all: boolean })[];
  more: number;
  /** The name "+ Create tag" offers, when one is offered. */
  create: string | null;
}

export function pickerList(tags: readonly TagUse[], typed: string, count: number): PickerList {
  const text = typed.trim().replace(/^#/, '').replace(/\s+/g, ' ').toLowerCase();
  const matching = tags.filter((t) => t.name.toLowerCase().includes(text));
  const name = tagName(typed);
  const exists = name !== null && tags.some((t) => t.name.toLowerCase() === name.toLowerCase());
  return {
    rows: matching.slice(0, MOST_ROWS).map((t) => ({ ...t, all: count > 0 && t.on >= count })),
    more: Math.max(0, matching.length - MOST_ROWS),
    create: name !== null && !exists ? name : null,
  };
}

/** What Enter gives the photos: an exact match, the only match, or a new tag; nothing when unclear. */
export function enterChoice(tags: readonly TagUse[], typed: string, count: number): string | null {
  const name = tagName(typed);
  if (name === null) return null;
  const onAll = (t: TagUse) => count > 0 && t.on >= count;
  const exact = tags.find((t) => t.name.toLowerCase() === name.toLowerCase());
  if (exact) return onAll(exact) ? null : exact.name;
  const containing = tags.filter((t) => t.name.toLowerCase().includes(name.toLowerCase()));
  if (containing.length === 1) return onAll(containing[0]) ? null : containing[0].name;
  if (containing.length === 0) return name;
  return null;
}
