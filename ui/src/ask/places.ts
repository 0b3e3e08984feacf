// The places an answer may send the user to: the whole list the question
// service may name, and which of them this build can open.

import { GROUP_LABELS, TOOLS, shownGroups, type Tool } from '../tools/catalogue';
import { SETTINGS_PAGES, settingsPageBuilt } from '../settings/pages';

export const GO_TO_PLACES = [
  'browse', 'people', 'send-email', 'send-print', 'send-share', 'create-collage', 'create-edit', 'create-mosaic',
  'create-slideshow', 'cleanup-bursts', 'cleanup-duplicates', 'cleanup-missing-dates', 'cleanup-os',
  'transfer-import', 'transfer-sync', 'transfer-export', 'settings-folders', 'settings-viewing', 'settings-browsing',
  'settings-trips', 'settings-analysis', 'settings-email', 'settings-ask', 'settings-about',
] as const;

export type PlaceId = (typeof GO_TO_PLACES)[number];

export function isPlace(v: unknown): v is PlaceId {
  return typeof v === 'string' && (GO_TO_PLACES as readonly string[]).includes(v);
}

export type Navigation =
  | { kind: 'tab'; tab: 'browse' | 'faces' }
  | { kind: 'settings'; page: string }
  | { kind: 'tool'; group: string; tool: string };

/** Where a place leads; null for an id that names nothing. */
export function navigationOf(id: string, tools: readonly Tool[] = TOOLS): Navigation | null {
  if (id === 'browse') return { kind: 'tab', tab: 'browse' };
  if (id === 'people') return { kind: 'tab', tab: 'faces' };
  const cut = id.indexOf('-');
  if (cut <= 0) return null;
  const head = id.slice(0, cut);
  const rest = id.slice(cut + 1);
  if (head === 'settings') return { kind: 'settings', page: rest };
  if (tools.some((t) => t.group === head && t.id === rest)) return { kind: 'tool', group: head, tool: rest };
  return null;
}

/** The label of a place's button. */
export function placeLabel(id: string, tools: readonly Tool[] = TOOLS): string {
  const nav = navigationOf(id, tools);
  if (!nav) return 'Open';
  if (nav.kind === 'tab') return nav.tab === 'browse' ? 'Open Browse' : 'Open People';
  if (nav.kind === 'settings') {
    const page = SETTINGS_PAGES.find((p) => p.id === nav.page);
    return `Open ${page?.label ?? 'Settings'} in Settings`;
  }
  const tool = tools.find((t) => t.group === nav.group && t.id === nav.tool);
  const group = (GROUP_LABELS as Record<string, string>)[nav.group] ?? 'Vexlo';
  return `Open ${tool?.label ?? nav.tool} in ${group}`;
}

export interface PlaceContext {
  /** The tab ids the window shows now. */
  tabs: readonly string[];
  tools?: readonly Tool[];
}

/** Whether the window can open the place now: never a button to a page or tool that is not there. */
export function placeOpens(id: string, ctx: PlaceContext): boolean {
  const tools = ctx.tools ?? TOOLS;
  const nav = navigationOf(id, tools);
  if (!nav) return false;
  if (nav.kind === 'tab') return ctx.tabs.includes(nav.tab);
  if (nav.kind === 'settings') return ctx.tabs.includes('settings') && settingsPageBuilt(nav.page);
  return (
    ctx.tabs.includes(nav.group) &&
    shownGroups(tools).includes(nav.group as Tool['group']) &&
    tools.some((t) => t.group === nav.group && t.id === nav.tool && t.built)
  );
}
