// How the Print tool lays pictures out on paper: sizes in millimetres, an
// even grid per page, and the notes about what cannot be printed.

import { countText } from '../../lib/text/count';
import { dateTimeText } from '../../lib/text/time';

export interface Paper {
  id: string;
  label: string;
  /** Portrait width and height in mm. */
  w: number;
  h: number;
}

export const PAPERS: readonly Paper[] = [
  { id: 'a4', label: 'A4', w: 210, h: 297 },
  { id: 'letter', label: 'Letter', w: 215.9, h: 279.4 },
  { id: '4x6', label: '4 × 6 in', w: 101.6, h: 152.4 },
  { id: '5x7', label: '5 × 7 in', w: 127, h: 177.8 },
];

export type Orientation = 'portrait' | 'landscape';
export type Fit = 'fill' | 'whole';
export const PER_PAGE = [1, 2, 4, 6] as const;
export type PerPage = (typeof PER_PAGE)[number];

export const PRINT_LIMIT = 500;
export const MARGIN_DEFAULT = 10;
export const MARGIN_MAX = 30;
export const PX_PER_MM = 3.7795;
export const PREVIEW_WIDTH_PX = 260;
const GAP_MM = 4;

export interface PrintChoices {
  paper: string;
  orientation: Orientation;
  perPage: PerPage;
  fit: Fit;
  margin: number;
  captions: boolean;
}

export const DEFAULT_CHOICES: PrintChoices = {
  paper: 'a4', orientation: 'portrait', perPage: 1, fit: 'fill', margin: MARGIN_DEFAULT, captions: false,
};

/** A margin typed in the field, brought into 0..30 mm; what is not a number gives the default. */
export function clampMargin(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n)) return MARGIN_DEFAULT;
  return Math.min(MARGIN_MAX, Math.max(0, n));
}

export interface Sheet {
  /** Paper width and height in mm, as the orientation turns it. */
  w: number;
  h: number;
  cols: number;
  rows: number;
  margin: number;
  gap: number;
}

export function sheetOf(c: PrintChoices): Sheet {
  const paper = PAPERS.find((p) => p.id === c.paper) ?? PAPERS[0];
  const landscape = c.orientation === 'landscape';
  const [cols, rows] = c.perPage === 1 ? [1, 1] : c.perPage === 2 ? [1, 2] : c.perPage === 4 ? [2, 2] : [2, 3];
  return {
    w: landscape ? paper.h : paper.w,
    h: landscape ? paper.w : paper.h,
    cols: landscape ? rows : cols,
    rows: landscape ? cols : rows,
    margin: clampMargin(c.margin),
    gap: c.perPage === 1 ? 0 : GAP_MM,
  };
}

/** The pictures split into pages, in their order. */
export function pagesOf<T>(items: readonly T[], perPage: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += perPage) out.push(items.slice(i, i + perPage));
  return out;
}

function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

export function captionText(p: { path: string; taken_at: number | null }): string {
  return `${fileName(p.path)} · ${dateTimeText(p.taken_at)}`;
}

export function pageCountText(pages: number): string {
  return `${countText(pages, 'page')}. The first is shown above.`;
}

/** The notes above the Print panel: videos left out, and pictures past the limit. */
export function printNotes(pictures: number, videos: number, leftOut: number): string[] {
  const out: string[] = [];
  if (videos > 0) {
    const v = countText(videos, 'video');
    out.push(pictures > 0 ? `${v} can't be printed, so ${videos === 1 ? 'it is' : 'they are'} left out.` : `${v} can't be printed.`);
  }
  if (leftOut > 0) {
    out.push(`Print takes ${PRINT_LIMIT} photos at a time, the newest first: ${countText(leftOut, 'photo')} left out. Pick fewer, or use a tag, to print the rest.`);
  }
  return out;
}
