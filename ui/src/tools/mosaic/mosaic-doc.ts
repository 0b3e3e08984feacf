// The mosaic's design document, the picture size it gives, the arguments of
// drafts and builds, and the sentences the tool shows about them.

import type { BuiltInfo, DraftArgs as SentDraftArgs, DraftResult, ViewFilter } from '../../lib/api/types';
import { countText, numberText } from '../../lib/text/count';
import { defaultDpi, defaultPaper, pageSizeError, paperById, pixelSize } from '../paper-sizes';
import { isSource, tagOf, type Source } from '../working-on';

export interface MosaicDoc {
  v: 1;
  target: number | null;
  focusX: number;
  focusY: number;
  zoom: number;
  paper: string;
  landscape: boolean;
  tileMm: number;
  source: Source;
  gap: number;
  blend: number;
}

/** The tile source as the back end reads it. */
export type SourceArg =
  | { which: 'picked' }
  | { which: 'tag'; tag: string }
  | {
      which: 'browse'; order: ViewFilter['order'] | null; folder_id: number | null; kind: ViewFilter['kind']; bounds: ViewFilter['bounds'];
      max_id: number | null; since: number | null; until: number | null; search: boolean | null;
    };

/** The draft and build arguments, with the narrower tile source the tool sends. */
export type DraftArgs = Omit<SentDraftArgs, 'source'> & { source: SourceArg };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, lo: number, hi: number, d: number) => (typeof v === 'number' && Number.isFinite(v) ? clamp(v, lo, hi) : d);

export function defaultDoc(region: string | null, target: number | null = null): MosaicDoc {
  return { v: 1, target, focusX: 0.5, focusY: 0.5, zoom: 1, paper: defaultPaper(region), landscape: false, tileMm: 15, source: 'filtered', gap: 8, blend: 0 };
}

/** The stored text as a document: not JSON or not an object gives the defaults; numbers are kept in range. */
export function readDoc(text: string | null, region: string | null): MosaicDoc {
  const d = defaultDoc(region);
  let o: Record<string, unknown>;
  try {
    const v: unknown = text === null ? null : JSON.parse(text);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return d;
    o = v as Record<string, unknown>;
  } catch {
    return d;
  }
  const source = o.source === 'library' || o.source === 'browse' ? 'filtered' : o.source;
  return {
    v: 1,
    target: typeof o.target === 'number' && Number.isInteger(o.target) ? o.target : null,
    focusX: num(o.focusX, 0, 1, d.focusX),
    focusY: num(o.focusY, 0, 1, d.focusY),
    zoom: num(o.zoom, 1, 4, d.zoom),
    paper: o.paper === 'original' || (typeof o.paper === 'string' && paperById(o.paper)) ? (o.paper as string) : d.paper,
    landscape: typeof o.landscape === 'boolean' ? o.landscape : d.landscape,
    tileMm: num(o.tileMm, 3, 100, d.tileMm),
    source: isSource(source) && source !== 'current' ? source : d.source,
    gap: Math.round(num(o.gap, 1, 50, d.gap)),
    blend: num(o.blend, 0, 1, d.blend),
  };
}

export interface PictureSize {
  wMm: number;
  hMm: number;
  dpi: number;
  wPx: number;
  hPx: number;
  error: string | null;
}

/** The picture the design makes: the source photo's own size at 300 dpi for "original", else the paper. */
export function pictureSize(doc: MosaicDoc, photo: { width: number; height: number } | null, region: string | null): PictureSize {
  if (doc.paper === 'original' && photo && photo.width > 0 && photo.height > 0) {
    const wMm = (photo.width * 25.4) / 300;
    const hMm = (photo.height * 25.4) / 300;
    return { wMm, hMm, dpi: 300, wPx: photo.width, hPx: photo.height, error: pageSizeError(wMm, hMm, 300) };
  }
  const paper = paperById(doc.paper) ?? paperById(defaultPaper(region))!;
  const [wMm, hMm] = doc.landscape ? [paper.h, paper.w] : [paper.w, paper.h];
  const dpi = defaultDpi(Math.max(wMm, hMm));
  const px = pixelSize(wMm, hMm, dpi);
  return { wMm, hMm, dpi, wPx: px.w, hPx: px.h, error: pageSizeError(wMm, hMm, dpi) };
}

export function sourceArg(source: Source, browse: ViewFilter | null): SourceArg {
  const tag = tagOf(source);
  if (tag !== null) return { which: 'tag', tag };
  if (source === 'picked') return { which: 'picked' };
  const b = browse;
  return {
    which: 'browse', order: b?.order ?? null, folder_id: b?.folderId ?? null, kind: b?.kind ?? null, bounds: b?.bounds ?? null,
    max_id: b?.maxId ?? null, since: b?.since ?? null, until: b?.until ?? null, search: b?.search ?? null,
  };
}

/** The arguments of a draft or a build; none without a source photo or with a page too large. */
export function draftArgs(doc: MosaicDoc, target: number | null, size: PictureSize, source: SourceArg): DraftArgs | null {
  if (target === null || size.error !== null) return null;
  return {
    source, target, focus_x: doc.focusX, focus_y: doc.focusY, zoom: doc.zoom, paper_w_mm: size.wMm, paper_h_mm: size.hMm,
    dpi: size.dpi, tile_mm: doc.tileMm, gap: doc.gap, blend: doc.blend,
  };
}

/** The built picture can be saved only while a draft of the same design says so. */
export function builtIsCurrent(built: BuiltInfo | null, draft: DraftResult | null): boolean {
  return built !== null && draft !== null && draft.key === built.key;
}

const tiles = (n: number) => countText(n, 'tile');

export function summaryText(view: 'draft' | 'built', built: BuiltInfo | null, draft: DraftResult | null): string {
  if (view === 'built' && built) {
    const stale = draft !== null && draft.key !== built.key;
    return `Final · ${numberText(built.width)} × ${numberText(built.height)} px · ${built.dpi} dpi · ${tiles(built.cols * built.rows)} (${built.cols} × ${built.rows})${stale ? ' · out of date' : ''}`;
  }
  if (draft) return `Quick draft · ${tiles(draft.tiles)} (${draft.cols} × ${draft.rows})`;
  return '';
}

/** The lines the status bar shows about a draft. */
export function draftLines(draft: DraftResult, gap: number, outOfDate: boolean): string[] {
  const lines: string[] = [];
  let first = `${tiles(draft.tiles)} from ${countText(draft.photos, 'photo')}.`;
  if (draft.tiles > draft.photos) first += ' Some photos will repeat.';
  lines.push(first);
  if (draft.gap_used === 0) lines.push('There are too few photos to keep repeats apart.');
  else if (draft.gap_used < gap)
    lines.push(`There are not enough photos to keep repeats ${gap} tiles apart: they are at least ${tiles(draft.gap_used)} apart.`);
  if (draft.skipped > 0) lines.push(`${countText(draft.skipped, 'photo')} could not be read and ${draft.skipped === 1 ? 'was' : 'were'} left out.`);
  if (outOfDate) lines.push('The settings have changed since the picture was built: build it again to save.');
  return lines;
}

export type Job = { kind: 'index' | 'build'; done: number; total: number; external: boolean };

export function jobTitle(job: Job): string {
  return job.kind === 'build' ? 'Building the picture' : 'Preparing photos';
}

export function jobLine(job: Job): string {
  if (job.kind === 'build') {
    if (job.total === 0) return 'Choosing a photo for every tile…';
    if (job.done >= job.total) return 'Writing the picture and the views for zooming…';
    return `Placing photos: ${job.done} of ${job.total}`;
  }
  return job.total === 0 ? 'Looking for photos that have not been prepared…' : `${job.done} of ${job.total} photos prepared`;
}
