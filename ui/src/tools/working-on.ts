// The set of photos a tool works on: the picks, the photo chosen in Browse,
// what Browse shows, or the photos with one of the user's tags.

import { countText } from '../lib/text/count';

export type Source = 'picked' | 'current' | 'filtered' | `tag:${string}`;

/** The tools that keep a source of their own; the others share the window's. */
export type OwnSourceTool = 'slideshow' | 'mosaic' | 'export';
export type ToolSources = Record<OwnSourceTool, Source>;

export const TOOL_SOURCES_KEY = 'tools.sources';

export function isSource(v: unknown): v is Source {
  return v === 'picked' || v === 'current' || v === 'filtered' || (typeof v === 'string' && v.startsWith('tag:') && v.length > 4);
}

export function tagOf(source: Source): string | null {
  return source.startsWith('tag:') ? source.slice(4) : null;
}

export function ownSourceTool(id: string): OwnSourceTool | null {
  return id === 'slideshow' || id === 'mosaic' || id === 'export' ? id : null;
}

/** The stored `tools.sources`, each "filtered" unless a sound source is kept. */
export function readToolSources(v: unknown): ToolSources {
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  const one = (x: unknown): Source => (isSource(x) ? x : 'filtered');
  return { slideshow: one(o.slideshow), mosaic: one(o.mosaic), export: one(o.export) };
}

export interface SourceContext {
  /** The tool keeps a source of its own (its second choice is Filtered). */
  own: boolean;
  /** A photo is chosen in Browse. */
  photo: boolean;
  /** The user's tags as they stand, or null while they are not loaded. */
  tags: readonly string[] | null;
}

/** A source that still names something: "current" needs a chosen photo, a tag must still exist. */
export function soundSource(source: Source, ctx: SourceContext): Source {
  if (source === 'current' && !ctx.photo) return 'picked';
  const tag = tagOf(source);
  if (tag !== null && ctx.tags !== null && !ctx.tags.includes(tag)) return ctx.own ? 'filtered' : 'picked';
  return source;
}

/** Once, when the shared source is first shown: nothing picked but a photo chosen means that photo. */
export function firstShownSource(source: Source, picked: number, photo: boolean): Source {
  return source === 'picked' && picked === 0 && photo ? 'current' : source;
}

/** The source as the Slideshow tool names it: "from {source}". */
export function sourceName(source: Source): string {
  const tag = tagOf(source);
  if (tag !== null) return `the tag “${tag}”`;
  return source === 'picked' ? 'Picked' : source === 'filtered' ? 'Filtered' : 'the current photo';
}

/** What a new slideshow can start with, by source and number of photos. */
export function startWithText(source: Source, n: number): string {
  const tag = tagOf(source);
  if (tag !== null) return `The ${countText(n, 'photo')} tagged “${tag}”`;
  if (source === 'current') return 'The current photo';
  return `The ${countText(n, source === 'picked' ? 'picked photo' : 'filtered photo')}`;
}
