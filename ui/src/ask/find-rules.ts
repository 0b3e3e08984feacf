// Picture search from the assistant's request: the request as read, the plan
// sent to the back end, and the sentences of the search card.

import type { FindResult, PlaceOption } from '../lib/api/types';
import { countText, numberText } from '../lib/text/count';

export interface FindRequest {
  when: { from: string; to: string; label: string } | null;
  who: string[];
  where: string[];
  contents: string | null;
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function texts(v: unknown, max: number): string[] {
  if (!Array.isArray(v)) return [];
  return v.filter((t): t is string => typeof t === 'string' && t.trim() !== '').map((t) => t.trim()).slice(0, max);
}

function dayValid(d: string): boolean {
  return DAY.test(d) && !Number.isNaN(Date.parse(`${d}T00:00:00Z`));
}

/** The reply's search request, or null when it asks for nothing. */
export function readFindRequest(v: unknown): FindRequest | null {
  if (!isObject(v)) return null;
  let when: FindRequest['when'] = null;
  const w = v.when;
  if (isObject(w) && typeof w.from === 'string' && typeof w.to === 'string' && dayValid(w.from) && dayValid(w.to) && w.from <= w.to) {
    when = { from: w.from, to: w.to, label: typeof w.label === 'string' ? w.label.trim().slice(0, 30) : '' };
  }
  const contentsText = typeof v.contents === 'string' ? v.contents.trim().slice(0, 80) : '';
  const r: FindRequest = { when, who: texts(v.who, 4), where: texts(v.where, 3), contents: contentsText || null };
  return r.when || r.who.length > 0 || r.where.length > 0 || r.contents ? r : null;
}

const utcDay = (d: string) => Date.parse(`${d}T00:00:00Z`) / 1000;

/** From 00:00 UTC of the first day to 00:00 UTC of the day after the last, in Unix seconds. */
export function planRange(when: FindRequest['when']): { from: number | null; to: number | null } {
  if (!when) return { from: null, to: null };
  return { from: utcDay(when.from), to: utcDay(when.to) + 86_400 };
}

const SKIP = new Set(['the', 'and', 'with', 'for', 'from', 'near', 'next', 'beside', 'over', 'under', 'some', 'any', 'her', 'his', 'their', 'our', 'out', 'into', 'onto']);

/** The words of a description that may be someone's name. */
export function candidateWords(contents: string): string[] {
  const out: string[] = [];
  for (let w of contents.toLowerCase().split(/[^a-z\u00c0-\u024f'-]+/)) {
    if (w.length > 3 && w.endsWith('s')) w = w.slice(0, -1);
    if (w.length < 3 || SKIP.has(w) || out.includes(w)) continue;
    out.push(w);
    if (out.length === 6) break;
  }
  return out;
}

const ARTICLES = new Set(['a', 'an', 'the']);
const CONNECTORS = new Set(['by', 'with', 'near', 'at', 'in', 'on', 'next', 'to', 'beside', 'and', 'of', 'from', 'under', 'over', 'a', 'an', 'the']);
const bare = (w: string) => w.toLowerCase().replace(/[^a-z\u00c0-\u024f'-]/g, '');

/** The description with a person's word taken out, with its article and the connectors left dangling. */
export function removeWord(contents: string, word: string): string | null {
  const words = contents.split(/\s+/).filter((w) => w !== '');
  const at = words.findIndex((w) => bare(w) === word || bare(w) === `${word}s`);
  if (at < 0) return contents;
  let gap = at;
  words.splice(at, 1);
  if (gap > 0 && ARTICLES.has(bare(words[gap - 1]))) {
    words.splice(gap - 1, 1);
    gap--;
  }
  const connector = (i: number) => i >= 0 && i < words.length && CONNECTORS.has(bare(words[i])) && !ARTICLES.has(bare(words[i]));
  while (connector(gap - 1) && connector(gap)) {
    words.splice(gap - 1, 1);
    gap--;
  }
  while (words.length > 0 && CONNECTORS.has(bare(words[0])) && !ARTICLES.has(bare(words[0]))) words.shift();
  while (words.length > 0 && CONNECTORS.has(bare(words[words.length - 1]))) words.pop();
  return words.length > 0 ? words.join(' ') : null;
}

export const NATIONALITIES: Readonly<Record<string, string>> = {
  french: 'France', irish: 'Ireland', british: 'United Kingdom', english: 'England', scottish: 'Scotland', welsh: 'Wales',
  german: 'Germany', italian: 'Italy', spanish: 'Spain', dutch: 'Netherlands', portuguese: 'Portugal', swiss: 'Switzerland',
  greek: 'Greece', american: 'United States', canadian: 'Canada', mexican: 'Mexico', japanese: 'Japan', chinese: 'China',
  indian: 'India', australian: 'Australia', swedish: 'Sweden', norwegian: 'Norway', danish: 'Denmark', finnish: 'Finland',
  polish: 'Poland', austrian: 'Austria', belgian: 'Belgium', turkish: 'Turkey', egyptian: 'Egypt', thai: 'Thailand',
  brazilian: 'Brazil', argentinian: 'Argentina', peruvian: 'Peru', icelandic: 'Iceland', hungarian: 'Hungary',
  czech: 'Czechia', russian: 'Russia', korean: 'South Korea', vietnamese: 'Vietnam',
};

/** A nationality word becomes its country; any other text is only trimmed. */
export function placeName(where: string): string {
  const key = where.trim().toLowerCase().replace(/^the /, '');
  return Object.hasOwn(NATIONALITIES, key) ? NATIONALITIES[key] : where.trim();
}

/** How each offered place is named in the question: plain, with its kind, or with its key too. */
export function placeLabels(places: readonly PlaceOption[]): string[] {
  const low = (s: string) => s.toLowerCase();
  return places.map((p) => {
    const sameLabel = places.filter((q) => low(q.label) === low(p.label));
    if (sameLabel.length < 2) return p.label;
    if (sameLabel.filter((q) => low(q.kind) === low(p.kind)).length < 2) return `${p.label} (${p.kind})`;
    return `${p.label} (${p.kind}, ${p.key})`;
  });
}

/** The first two comma-separated pieces of a place's label. */
export function placeChip(label: string): string {
  return label.split(',').slice(0, 2).map((s) => s.trim()).filter((s) => s !== '').join(', ');
}

export function estimateText(seconds: number): string {
  if (seconds < 60) return 'under a minute';
  const m = Math.round(seconds / 60);
  if (m < 60) return `about ${countText(m, 'minute')}`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return `about ${countText(h, 'hour')}${rest >= 5 ? ` ${rest} min` : ''}`;
}

/** About a minute's worth of pictures, in fifties, never fewer than 50. */
export function newestCount(secsPerPicture: number): number {
  return Math.max(50, Math.floor(60 / Math.max(secsPerPicture, 0.001) / 50) * 50);
}

export function resultSentence(r: FindResult, contents: string | null): string {
  if (r.narrowed === 0) return 'No photos fit that.';
  if (!contents) return `Found ${countText(r.shown, 'photo')}. Browse is showing them.`;
  let s: string;
  if (r.shown === 0) s = `${r.stopped ? 'Stopped. ' : ''}None of the ${countText(r.looked_at, 'picture')} looked at look like “${contents}”. Browse is unchanged.`;
  else if (r.stopped) s = `Stopped after ${numberText(r.looked_at)}. Showing the ${numberText(r.shown)} of those that look most like “${contents}”.`;
  else s = `Showing the ${numberText(r.shown)} of ${countText(r.looked_at, 'picture')} that look most like “${contents}”.`;
  if (r.left_out > 0) s += ` Only the newest ${numberText(r.looked_at)} were looked at.`;
  if (r.unchecked > 0) s += ` ${countText(r.unchecked, 'item')} could not be looked at (videos, or pictures that could not be read).`;
  return s;
}

export function moreLine(shown: number, lookedAt: number): string {
  const all = shown >= lookedAt;
  return `Showing the ${numberText(shown)} closest of ${countText(lookedAt, 'picture')} looked at${all ? ': that is all of them' : ''}.`;
}
