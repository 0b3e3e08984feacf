// The collage document: the whole design as one JSON record that the page
// owns and the back end only stores. Reading never fails: anything that is
// not a version-1 object gives the defaults, bad fields are clamped or reset.

import { numberText } from '../../lib/text/count';
import { PAPERS, paperById, unitsOf, type Units } from './papers';

export interface Frame {
  id: string;
  photo: number;
  /** Fractions of the page's width and height. */
  x: number;
  y: number;
  w: number;
  h: number;
  /** Focus of the crop, 0..1. */
  fx: number;
  fy: number;
  zoom: number;
}

export interface CollageDoc {
  v: 1;
  paper: string;
  units: Units;
  customW: number;
  customH: number;
  landscape: boolean;
  dpi: number | null;
  background: string;
  gap: number;
  corner: number;
  border: number;
  borderColour: string;
  shadow: boolean;
  snap: boolean;
  snapPage: boolean;
  snapFrames: boolean;
  snapFill: boolean;
  template: string | null;
  frames: Frame[];
}

export const MIN_SIDE = 0.05;
export const MAX_PIXELS = 16_384;
const INCH_REGIONS = new Set(['US', 'CA', 'MX', 'PH']);

/** The region of the first language that names one, else of the first language. */
export function regionOf(languages: readonly string[]): string | null {
  const region = (tag: string) => {
    const parts = tag.split(/[-_]/).slice(1);
    return parts.find((p) => /^[A-Za-z]{2}$|^\d{3}$/.test(p))?.toUpperCase() ?? null;
  };
  for (const l of languages) {
    const r = region(l);
    if (r) return r;
  }
  return null;
}

export function browserLanguages(): string[] {
  const nav = globalThis.navigator;
  if (nav?.languages?.length) return [...nav.languages];
  return nav?.language ? [nav.language] : [];
}

export function inchRegion(region: string | null): boolean {
  return region !== null && INCH_REGIONS.has(region);
}

export function defaultDoc(region: string | null): CollageDoc {
  const inches = inchRegion(region);
  return {
    v: 1,
    paper: inches ? '8x10in' : '20x30cm',
    units: inches ? 'in' : 'cm',
    customW: 40,
    customH: 60,
    landscape: false,
    dpi: null,
    background: '#ffffff',
    gap: 4,
    corner: 0,
    border: 0,
    borderColour: '#ffffff',
    shadow: false,
    snap: true,
    snapPage: true,
    snapFrames: true,
    snapFill: true,
    template: null,
    frames: [],
  };
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function num(v: unknown, fallback: number, lo: number, hi: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? clamp(v, lo, hi) : fallback;
}

function flag(v: unknown, fallback: boolean): boolean {
  return typeof v === 'boolean' ? v : fallback;
}

function colour(v: unknown, fallback: string): string {
  return typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v) ? v.toLowerCase() : fallback;
}

function readFrame(v: unknown, i: number): Frame | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.photo !== 'number' || !Number.isFinite(o.photo)) return null;
  const w = num(o.w, 0.25, MIN_SIDE, 1);
  const h = num(o.h, 0.25, MIN_SIDE, 1);
  return {
    id: typeof o.id === 'string' && o.id !== '' ? o.id : `f${i}`,
    photo: o.photo,
    x: num(o.x, 0, 0, 1 - w),
    y: num(o.y, 0, 0, 1 - h),
    w,
    h,
    fx: num(o.fx, 0.5, 0, 1),
    fy: num(o.fy, 0.5, 0, 1),
    zoom: num(o.zoom, 1, 1, 4),
  };
}

export function readDoc(text: string | null, region: string | null): CollageDoc {
  const d = defaultDoc(region);
  let o: unknown;
  try {
    o = text === null ? null : JSON.parse(text);
  } catch {
    return d;
  }
  if (!o || typeof o !== 'object' || Array.isArray(o)) return d;
  const r = o as Record<string, unknown>;
  if (r.v !== 1) return d;
  const paper = typeof r.paper === 'string' && (r.paper === 'custom' || paperById(r.paper)) ? r.paper : d.paper;
  const dpi = typeof r.dpi === 'number' && Number.isFinite(r.dpi) ? Math.round(clamp(r.dpi, 72, 600)) : null;
  const frames = Array.isArray(r.frames) ? r.frames.map(readFrame).filter((f): f is Frame => f !== null) : [];
  return {
    v: 1,
    paper,
    units: r.units === 'in' || r.units === 'cm' ? r.units : d.units,
    customW: num(r.customW, d.customW, 1, 100),
    customH: num(r.customH, d.customH, 1, 100),
    landscape: flag(r.landscape, d.landscape),
    dpi,
    background: colour(r.background, d.background),
    gap: num(r.gap, d.gap, 0, 50),
    corner: num(r.corner, d.corner, 0, 100),
    border: num(r.border, d.border, 0, 50),
    borderColour: colour(r.borderColour, d.borderColour),
    shadow: flag(r.shadow, d.shadow),
    snap: flag(r.snap, d.snap),
    snapPage: flag(r.snapPage, d.snapPage),
    snapFrames: flag(r.snapFrames, d.snapFrames),
    snapFill: flag(r.snapFill, d.snapFill),
    template: typeof r.template === 'string' ? r.template : null,
    frames,
  };
}

/** Choosing a paper also sets the units it is measured in. */
export function withPaper(doc: CollageDoc, paper: string): CollageDoc {
  return paper === 'custom' ? { ...doc, paper } : { ...doc, paper, units: unitsOf(paper) };
}

export interface PageSize {
  /** Millimetres, portrait unless landscape. */
  wMm: number;
  hMm: number;
  dpi: number;
  wPx: number;
  hPx: number;
}

export function pageMm(doc: CollageDoc): { w: number; h: number } {
  const p = doc.paper === 'custom' ? null : (paperById(doc.paper) ?? paperById(PAPERS[0].id));
  const [a, b] = p ? [p.w, p.h] : [doc.customW * 10, doc.customH * 10];
  const short = Math.min(a, b);
  const long = Math.max(a, b);
  return doc.landscape ? { w: long, h: short } : { w: short, h: long };
}

export function defaultDpi(wMm: number, hMm: number): number {
  return Math.max(wMm, hMm) >= 594 ? 150 : 300;
}

export function pageSize(doc: CollageDoc): PageSize {
  const { w, h } = pageMm(doc);
  const dpi = doc.dpi ?? defaultDpi(w, h);
  const px = (mm: number) => Math.max(1, Math.round((mm / 25.4) * dpi));
  return { wMm: w, hMm: h, dpi, wPx: px(w), hPx: px(h) };
}

/** Why the page cannot be saved, or null. */
export function pageProblem(doc: CollageDoc): string | null {
  const { w, h } = pageMm(doc);
  if (!(w > 0) || !(h > 0)) return 'Give the page a width and a height.';
  const s = pageSize(doc);
  if (Math.max(s.wPx, s.hPx) <= MAX_PIXELS) return null;
  return `That page would be ${numberText(s.wPx)} × ${numberText(s.hPx)} pixels; the longest side can be at most ${numberText(MAX_PIXELS)}. Choose a smaller page or a lower resolution.`;
}

/** A custom length (stored in cm) as the units show it. */
export function lengthText(cm: number, units: Units): string {
  return units === 'in' ? String(Math.round((cm / 2.54) * 100) / 100) : String(Math.round(cm * 10) / 10);
}

export function paperText(doc: CollageDoc): string {
  if (doc.paper !== 'custom') return paperById(doc.paper)?.label ?? doc.paper;
  return `${lengthText(doc.customW, doc.units)} × ${lengthText(doc.customH, doc.units)} ${doc.units}`;
}

/** "A4 · portrait · 2,480 × 3,508 px · 300 dpi" */
export function barText(doc: CollageDoc): string {
  const s = pageSize(doc);
  return `${paperText(doc)} · ${doc.landscape ? 'landscape' : 'portrait'} · ${numberText(s.wPx)} × ${numberText(s.hPx)} px · ${s.dpi} dpi`;
}

let counter = 0;
const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

export function newFrameId(now = Date.now(), random = Math.random): string {
  counter++;
  let tail = '';
  for (let i = 0; i < 4; i++) tail += BASE36[Math.floor(random() * 36) % 36];
  return `f${now.toString(36)}${counter.toString(36)}${tail}`;
}

/** Compared and stored as this text. */
export function docText(doc: CollageDoc): string {
  return JSON.stringify(doc);
}
