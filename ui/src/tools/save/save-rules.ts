// How a created picture is saved: the remembered choices per tool, where the
// dialog starts, the folder it resolves to and the choice the back end gets.

export type SaveFormat = 'jpg' | 'png' | 'gif' | 'webp';
export type SaveWhere = 'beside' | 'pictures' | 'other';
export type SavePrefKey = 'save.collage' | 'save.edit' | 'save.mosaic';

/** What `save_collage`, `edit_save_copy` and `mosaic_save` are told. */
export interface SaveChoice {
  /** Null: beside the original. */
  dir: string | null;
  name: string;
  format: SaveFormat;
  quality: number;
  /** "YYYY:MM:DD HH:MM:SS" to date the picture now; null keeps the original's date. */
  today: string | null;
  /** Empty for none. */
  tag: string;
  library: boolean;
  show: boolean;
}

export interface SavePrefs {
  where: SaveWhere;
  other: string;
  format: SaveFormat;
  quality: number;
  today: boolean;
  show: boolean;
}

export const SAVE_DEFAULTS: SavePrefs = { where: 'beside', other: '', format: 'jpg', quality: 92, today: false, show: false };

export const FORMATS: readonly { id: SaveFormat; label: string; tip: string }[] = [
  { id: 'jpg', label: 'JPEG', tip: 'A small file that suits photos. You can choose how much detail to keep.' },
  { id: 'png', label: 'PNG', tip: 'A sharp file with nothing lost, bigger than a JPEG.' },
  { id: 'gif', label: 'GIF', tip: 'A file some sites and apps ask for.' },
  { id: 'webp', label: 'WebP', tip: 'A small file with nothing lost, which newer sites and apps read.' },
];

const isFormat = (v: unknown): v is SaveFormat => v === 'jpg' || v === 'png' || v === 'gif' || v === 'webp';

/** The stored preferences of one key; a value of the wrong kind takes its default. */
export function readSavePrefs(v: unknown): SavePrefs {
  const o = (v && typeof v === 'object' && !Array.isArray(v) ? v : {}) as Record<string, unknown>;
  const d = SAVE_DEFAULTS;
  const q = typeof o.quality === 'number' && Number.isFinite(o.quality) ? Math.min(100, Math.max(1, Math.round(o.quality))) : d.quality;
  return {
    where: o.where === 'beside' || o.where === 'pictures' || o.where === 'other' ? o.where : d.where,
    other: typeof o.other === 'string' ? o.other : d.other,
    format: isFormat(o.format) ? o.format : d.format,
    quality: q,
    today: typeof o.today === 'boolean' ? o.today : d.today,
    show: typeof o.show === 'boolean' ? o.show : d.show,
  };
}

/** The format of an original by its ending: png, gif and webp stay, anything else is saved as JPEG. */
export function formatOfPath(path: string): SaveFormat {
  const m = /\.([^./\\]+)$/.exec(path);
  const ext = m ? m[1].toLowerCase() : '';
  return ext === 'png' || ext === 'gif' || ext === 'webp' ? ext : 'jpg';
}

/** A photo of the system's Photos library has no folder of its own. */
export function isCloudPath(path: string): boolean {
  return path.startsWith('cloud://');
}

/** The folder holding a file; a drive root keeps its separator ("C:\", "/"). */
export function folderOf(path: string): string | null {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return null;
  const dir = path.slice(0, cut);
  if (dir === '') return path[cut];
  if (/^[A-Za-z]:$/.test(dir)) return dir + path[cut];
  return dir;
}

/** The file name without its folder. */
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The file name without folder or ending. */
export function baseName(path: string): string {
  const file = fileName(path);
  const dot = file.lastIndexOf('.');
  return dot > 0 ? file.slice(0, dot) : file;
}

/** Where the dialog starts: the stored place unless it cannot be used, the original's format, the stored date choice with an original. */
export function opening(prefs: SavePrefs, original: string | null): SavePrefs {
  const besideOk = original !== null && !isCloudPath(original) && folderOf(original) !== null;
  let where = prefs.where;
  if ((where === 'beside' && !besideOk) || (where === 'other' && prefs.other === '')) where = 'pictures';
  return {
    where,
    other: prefs.other,
    format: original !== null ? formatOfPath(original) : prefs.format,
    quality: prefs.quality,
    today: original !== null ? prefs.today : true,
    show: prefs.show,
  };
}

/** The folder the chosen place stands for, or null when there is none. */
export function resolvedFolder(where: SaveWhere, original: string | null, pictures: string | null, other: string): string | null {
  if (where === 'beside') return original !== null && !isCloudPath(original) ? folderOf(original) : null;
  if (where === 'pictures') return pictures;
  return other === '' ? null : other;
}

/** Why Save cannot be pressed, or null when it can. */
export function whyNotSave(name: string, folder: string | null): string | null {
  if (name.trim() === '') return 'Type a name for the picture.';
  if (folder === null) return 'Choose a folder to save in.';
  return null;
}

const two = (n: number) => String(n).padStart(2, '0');

/** The local date and time as a photo's date is written: "YYYY:MM:DD HH:MM:SS". */
export function localStamp(d: Date): string {
  return `${d.getFullYear()}:${two(d.getMonth() + 1)}:${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Today's date for default names: "YYYY-MM-DD". */
export function dayStamp(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export interface Chosen {
  where: SaveWhere;
  other: string;
  folder: string;
  name: string;
  format: SaveFormat;
  quality: number;
  today: boolean;
  tag: string;
  /** The folder is one of the library's. */
  known: boolean;
  show: boolean;
}

/** The choice sent to the back end. */
export function saveChoice(c: Chosen, hasOriginal: boolean, now: Date): SaveChoice {
  return {
    dir: c.where === 'beside' ? null : c.folder,
    name: c.name.trim(),
    format: c.format,
    quality: Math.min(100, Math.max(1, Math.round(c.quality))),
    today: hasOriginal && c.today ? localStamp(now) : null,
    tag: c.tag.trim(),
    library: c.known,
    show: c.show && c.known,
  };
}

/** What is remembered: with an original the date choice (its format is the original's), without one the format. */
export function prefsAfterSave(stored: SavePrefs, c: Chosen, hasOriginal: boolean): SavePrefs {
  return {
    where: c.where,
    other: c.other,
    format: hasOriginal ? stored.format : c.format,
    quality: Math.min(100, Math.max(1, Math.round(c.quality))),
    today: hasOriginal ? c.today : stored.today,
    show: c.show,
  };
}
