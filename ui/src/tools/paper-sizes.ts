// Paper sizes for created pictures, grouped as the size menus show them, and
// the region that decides the default paper and the order of the groups.

import { regionOf } from '../settings/settings-rules';

export interface Paper {
  id: string;
  label: string;
  /** Portrait: the short side first, in millimetres. */
  w: number;
  h: number;
}

export interface PaperGroup {
  label: string;
  papers: Paper[];
}

const INCH = 25.4;
const inches = (w: number, h: number): Paper => ({ id: `${w}x${h}in`, label: `${w} × ${h} in`, w: w * INCH, h: h * INCH });
const cms = (w: number, h: number): Paper => ({ id: `${w}x${h}cm`, label: `${w} × ${h} cm`, w: w * 10, h: h * 10 });

const PRINTS_IN: PaperGroup = {
  label: 'Prints (inches)',
  papers: [
    ...([[4, 6], [5, 7], [8, 10], [8, 12], [11, 14], [12, 18], [16, 20], [16, 24], [20, 24], [20, 30], [24, 36], [30, 40]] as const).map(([w, h]) => inches(w, h)),
    { id: 'letter', label: 'Letter', w: 215.9, h: 279.4 },
  ],
};
const PRINTS_CM: PaperGroup = {
  label: 'Prints (cm)',
  papers: ([[10, 15], [13, 18], [15, 20], [20, 30], [30, 40], [40, 50], [50, 70], [60, 90], [70, 100]] as const).map(([w, h]) => cms(w, h)),
};
const POSTERS: PaperGroup = {
  label: 'Posters and frames',
  papers: [
    { id: 'a4', label: 'A4', w: 210, h: 297 },
    { id: 'a3', label: 'A3', w: 297, h: 420 },
    { id: 'a2', label: 'A2', w: 420, h: 594 },
    { id: 'a1', label: 'A1', w: 594, h: 841 },
    { id: 'a0', label: 'A0', w: 841, h: 1189 },
    { id: '61x91cm', label: '61 × 91 cm (frame)', w: 610, h: 910 },
  ],
};
const SQUARE: PaperGroup = {
  label: 'Square (books, calendars)',
  papers: [inches(8, 8), inches(12, 12), cms(20, 20), cms(30, 30)],
};

const INCH_REGIONS = new Set(['US', 'CA', 'MX', 'PH']);

/** The region of the first of the browser's languages that names one, else that of the first language. */
export function paperRegion(languages: readonly string[] = globalThis.navigator?.languages ?? []): string | null {
  for (const lang of languages) {
    try {
      const r = new Intl.Locale(lang).region;
      if (r) return r.toUpperCase();
    } catch {
      /* not a language tag */
    }
  }
  return languages.length > 0 ? regionOf(languages[0]) : null;
}

export function inchRegion(region: string | null): boolean {
  return region !== null && INCH_REGIONS.has(region);
}

/** The groups with the user's own units first. */
export function groupsInOrder(inches: boolean): PaperGroup[] {
  return inches ? [PRINTS_IN, PRINTS_CM, POSTERS, SQUARE] : [PRINTS_CM, PRINTS_IN, POSTERS, SQUARE];
}

export function paperGroups(region: string | null): PaperGroup[] {
  return groupsInOrder(inchRegion(region));
}

export function defaultPaper(region: string | null): string {
  return inchRegion(region) ? '8x10in' : '20x30cm';
}

export const PAPERS: readonly Paper[] = [PRINTS_IN, PRINTS_CM, POSTERS, SQUARE].flatMap((g) => g.papers);

export function paperById(id: string): Paper | null {
  return PAPERS.find((p) => p.id === id) ?? null;
}

/** Pictures of large papers are made at 150 dpi, the others at 300. */
export function defaultDpi(longerMm: number): number {
  return longerMm >= 594 ? 150 : 300;
}

export const MAX_SIDE_PX = 16384;

/** Each side in pixels: mm / 25.4 x dpi, rounded, at least 1. */
export function pixelSize(wMm: number, hMm: number, dpi: number): { w: number; h: number } {
  return { w: Math.max(1, Math.round((wMm / INCH) * dpi)), h: Math.max(1, Math.round((hMm / INCH) * dpi)) };
}

/** Why a page of this size cannot be made, or null. */
export function pageSizeError(wMm: number, hMm: number, dpi: number): string | null {
  if (!(wMm > 0) || !(hMm > 0)) return 'Give the page a width and a height.';
  const px = pixelSize(wMm, hMm, dpi);
  if (Math.max(px.w, px.h) <= MAX_SIDE_PX) return null;
  return `That page would be ${px.w} × ${px.h} pixels; the longest side can be at most 16,384. Choose a smaller page or a lower resolution.`;
}
