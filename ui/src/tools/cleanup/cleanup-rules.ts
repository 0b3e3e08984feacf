// The sentences and choices of the clean-up tools: sets of duplicates, bursts
// and the rules for missing dates.

import type { BurstOut, DateRules, DateSummary, DupGroup, DupStatus, Photo } from '../../lib/api/types';
import { countText, numberText } from '../../lib/text/count';
import { sizeText } from '../../lib/text/size';

// ---- duplicates -----------------------------------------------------------

export const SETS_PAGE = 30;
export const BURSTS_PAGE = 20;

export type CopyMark = 'Keep' | 'Sync' | 'Extra';

export interface DupSet {
  hash: string;
  keeper: number;
  photos: Photo[];
  synced: ReadonlySet<number>;
}

/** The sets as listed: without sync copies unless asked, and only sets still holding two copies. */
export function visibleSets(groups: readonly DupGroup[], withSynced: boolean): DupSet[] {
  const out: DupSet[] = [];
  for (const g of groups) {
    const synced = new Set(g.synced);
    const photos = withSynced ? g.photos : g.photos.filter((p) => !synced.has(p.id));
    if (photos.length >= 2) out.push({ hash: g.hash, keeper: g.keeper, photos, synced });
  }
  return out;
}

/** How many sync copies the sets hold. */
export function syncedCount(groups: readonly DupGroup[]): number {
  return groups.reduce((n, g) => n + g.photos.filter((p) => g.synced.includes(p.id)).length, 0);
}

export function markOf(set: DupSet, id: number): CopyMark {
  if (set.synced.has(id)) return 'Sync';
  return id === set.keeper ? 'Keep' : 'Extra';
}

/** The copies that may go: neither the one kept nor one the sync made. */
export function extraCopies(set: DupSet): Photo[] {
  return set.photos.filter((p) => markOf(set, p.id) === 'Extra');
}

export function allExtras(sets: readonly DupSet[]): Photo[] {
  return sets.flatMap(extraCopies);
}

/** The copy the cover shows: the keeper, else the first. */
export function coverOf(set: DupSet): Photo {
  return set.photos.find((p) => p.id === set.keeper) ?? set.photos[0];
}

function files(n: number): string {
  return countText(n, 'file');
}

export function syncOfferText(n: number): string {
  return n === 1 ? `There is ${numberText(n)} duplicate created by sync. Show them:` : `There are ${numberText(n)} duplicates created by sync. Show them:`;
}

export function removeAllLabel(n: number): string {
  return `Move all ${numberText(n)} extra ${n === 1 ? 'file' : 'files'} to the Recycle Bin…`;
}

export function removeSetLabel(n: number): string {
  return `Move the other ${n === 1 ? 'duplicate' : `${numberText(n)} duplicates`} to the Recycle Bin…`;
}

export function removeMessage(copies: readonly Photo[]): string {
  const bytes = copies.reduce((s, p) => s + p.size, 0);
  return `${files(copies.length)} (${sizeText(bytes)}) will be moved to the Recycle Bin. The one marked “Keep” in each set stays where it is. You can get them back from the Recycle Bin.`;
}

/** What the finder has found so far, as the status line says it. */
export function dupStatusText(s: DupStatus): string {
  const checking = s.done < s.total ? `Checking for duplicates: ${numberText(s.done)} of ${numberText(s.total)} looked at.` : '';
  const found =
    s.groups === 0
      ? checking
        ? ''
        : 'No duplicates found'
      : `${countText(s.groups, 'set')} of duplicates · ${countText(s.extra_files, 'extra file')} · ${sizeText(s.extra_bytes)} could be freed`;
  return [checking, found].filter(Boolean).join(' ');
}

/** What the list says when it has no sets. */
export function noSetsText(s: DupStatus | null): string {
  return s && s.done < s.total ? 'No duplicates so far. Vexlo is still looking, in the background.' : 'Every photo and video is a different file.';
}

export function shownSetsText(a: number, b: number): string {
  return `Showing ${numberText(a)} of ${numberText(b)} sets.`;
}

/** A failed removal moves fewer files than asked: say how many stayed. */
export function leftBehindText(asked: number, moved: number): string | null {
  const left = asked - moved;
  if (left <= 0) return null;
  return left === 1
    ? '1 file could not be moved to the Recycle Bin: it was changed, moved or cannot be removed.'
    : `${numberText(left)} files could not be moved to the Recycle Bin: they were changed, moved or cannot be removed.`;
}

// ---- bursts ---------------------------------------------------------------

/** The frame kept of each burst: the user's choice, else the back end's proposal. */
export function keptFrame(burst: BurstOut, choices: ReadonlyMap<number, number>): number {
  const chosen = choices.get(burstKey(burst));
  return chosen !== undefined && burst.photos.some((p) => p.id === chosen) ? chosen : burst.best;
}

/** Bursts are told apart by their first frame. */
export function burstKey(burst: BurstOut): number {
  return burst.photos[0]?.id ?? -1;
}

/** The frames that hiding would take out of Browse. */
export function framesToHide(bursts: readonly BurstOut[], choices: ReadonlyMap<number, number>): number[] {
  return bursts.flatMap((b) => {
    const keep = keptFrame(b, choices);
    return b.photos.filter((p) => p.id !== keep).map((p) => p.id);
  });
}

export function burstStatusText(bursts: readonly BurstOut[] | null, choices: ReadonlyMap<number, number>): string {
  if (bursts === null) return 'Looking…';
  if (bursts.length === 0) return 'No bursts found.';
  const frames = bursts.reduce((n, b) => n + b.photos.length, 0);
  const others = framesToHide(bursts, choices).length;
  return `${countText(bursts.length, 'burst')}, ${countText(frames, 'frame')}: ${countText(others, 'frame')} would be hidden.`;
}

export function shownBurstsText(a: number, b: number): string {
  return `Showing ${numberText(a)} of ${numberText(b)} bursts.`;
}

// ---- missing dates ----------------------------------------------------------

export const ODD_YEARS = [1904, 1970, 1980, 2000] as const;
export const FIRST_BEFORE_YEAR = 1826;

export const YEAR_REASONS: Record<(typeof ODD_YEARS)[number], string> = {
  1904: 'where QuickTime and many video files start counting',
  1970: 'where Unix time starts',
  1980: 'where DOS time starts',
  2000: 'the date many older cameras show until their clock is set',
};

export const DEFAULT_DATE_RULES: DateRules = { odd_years: [...ODD_YEARS], before_year: 1980, file_when_none: true, file_when_odd: true };

/** The years that count as missing after ticking or unticking one, always in their fixed order. */
export function withYear(years: readonly number[], year: number, on: boolean): number[] {
  return ODD_YEARS.filter((y) => (y === year ? on : years.includes(y)));
}

/** The typed "before" year as kept: a whole number from 1826 to this year, or none when unreadable. */
export function beforeYearOf(text: string, thisYear: number): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n)) return null;
  return Math.min(thisYear, Math.max(FIRST_BEFORE_YEAR, Math.trunc(n)));
}

const ITEMS = (n: number) => countText(n, 'photo and video', 'photos and videos');

export interface DateSummaryText {
  /** "Every one of your … has a date." when nothing is odd or undated, else null. */
  allDated: string | null;
  lines: string[];
  undated: string | null;
  /** Whether "Show them in Browse" is offered. */
  canShow: boolean;
}

export function dateSummaryText(s: DateSummary): DateSummaryText {
  if (s.odd === 0 && s.none_inside === 0 && s.undated === 0) {
    return { allDated: `Every one of your ${ITEMS(s.total)} has a date.`, lines: [], undated: null, canShow: false };
  }
  const one = (n: number, single: string, many: string) => (n === 1 ? single : many);
  const lines: string[] = [];
  if (s.odd > 0) lines.push(`${ITEMS(s.odd)} ${one(s.odd, 'has', 'have')} a date that counts as missing.`);
  if (s.none_inside > 0) lines.push(`${ITEMS(s.none_inside)} ${one(s.none_inside, 'has', 'have')} no date inside ${one(s.none_inside, 'it', 'them')}.`);
  lines.push(`${numberText(s.from_file)} of those show the file's date instead.`);
  return {
    allDated: null,
    lines,
    undated: `${ITEMS(s.undated)} ${one(s.undated, 'is', 'are')} left with no date.`,
    canShow: s.undated > 0,
  };
}
