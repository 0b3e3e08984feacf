// The action bar: what can be done with the chosen photos, as direct
// buttons and a "More" menu, derived from the tool catalogue.

import { TOOLS, type Tool } from '../tools/catalogue';

export type ActionGroup = 'Send' | 'Create' | 'Tags';

export interface ActionEntry {
  id: string;
  label: string;
  group: ActionGroup;
  /** Works in this version: its tool is built, or the bar performs it itself. */
  usable: boolean;
}

export const DEFAULT_DIRECT = ['email', 'print', 'tag'] as const;
const BUTTON_WIDTH = 72;
const BAR_START = 670;

function groupOf(t: Tool): ActionGroup {
  return t.group === 'send' ? 'Send' : t.group === 'create' ? 'Create' : 'Tags';
}

/** Every tool that works on chosen photos, in catalogue order, with "Tag…" after the first two. */
export function actionEntries(tools: readonly Tool[] = TOOLS): ActionEntry[] {
  const list = tools
    .filter((t) => t.scope !== 'self' && t.group !== 'cleanup' && t.group !== 'transfer' && t.id !== 'tags')
    .map((t) => ({ id: t.id, label: t.label, group: groupOf(t), usable: t.id === 'hide' || (t.built && t.id !== 'dates' && t.id !== 'move') }));
  return [...list.slice(0, 2), { id: 'tag', label: 'Tag…', group: 'Tags' as const, usable: true }, ...list.slice(2)];
}

/** The chosen direct buttons: usable ones (Tag only where allowed), in bar order, at most `limit`. */
export function directEntries(entries: readonly ActionEntry[], chosen: readonly string[], limit: number, tagDirect = true): ActionEntry[] {
  return entries.filter((e) => e.usable && chosen.includes(e.id) && (tagDirect || e.id !== 'tag')).slice(0, Math.max(0, limit));
}

/** The "More" menu: every usable entry that is not a direct button, by group. */
export function moreGroups(entries: readonly ActionEntry[], direct: readonly ActionEntry[]): { group: ActionGroup; entries: ActionEntry[] }[] {
  const rest = entries.filter((e) => e.usable && !direct.includes(e));
  return (['Send', 'Create', 'Tags'] as const)
    .map((group) => ({ group, entries: rest.filter((e) => e.group === group) }))
    .filter((g) => g.entries.length > 0);
}

/** How many 72-pixel buttons fit on the Browse tool bar after its first 670 pixels. */
export function toolBarLimit(width: number, count: number): number {
  return Math.max(0, Math.min(count, Math.floor((width - BAR_START) / BUTTON_WIDTH)));
}

/** The preference "actionBar" as a list of entry ids; anything else is the default. */
export function chosenEntries(stored: unknown): string[] {
  return Array.isArray(stored) && stored.every((x) => typeof x === 'string') ? stored : [...DEFAULT_DIRECT];
}

/** The chosen entries after ticking or unticking one, in action-bar order. */
export function withEntry(chosen: readonly string[], id: string, on: boolean, entries: readonly ActionEntry[] = actionEntries()): string[] {
  return entries.map((e) => e.id).filter((x) => (x === id ? on : chosen.includes(x)));
}

export function isDefaultChoice(chosen: readonly string[]): boolean {
  return chosen.length === DEFAULT_DIRECT.length && DEFAULT_DIRECT.every((id, i) => chosen[i] === id);
}
