// Trips in the sidebar: the rows read from the back end, their date texts,
// names, details and the short summary of where a trip went.

import { countText } from '../lib/text/count';

export interface TripRow {
  since: number;
  until: number;
  /** Year-month-day texts of the first and last day. */
  start: string;
  end: string;
  nights: number;
  photos: number;
  videos: number;
  name: string | null;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

const int = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);

/** The trips of a `list_trips` reply; anything that is not a trip is left out. */
export function readTrips(v: unknown): TripRow[] {
  if (!Array.isArray(v)) return [];
  const rows: TripRow[] = [];
  for (const t of v) {
    if (typeof t !== 'object' || t === null) continue;
    const o = t as Record<string, unknown>;
    if (!int(o.since) || !int(o.until) || typeof o.start !== 'string' || typeof o.end !== 'string') continue;
    if (!DAY.test(o.start) || !DAY.test(o.end)) continue;
    rows.push({
      since: o.since, until: o.until, start: o.start, end: o.end,
      nights: int(o.nights) ? o.nights : 0, photos: int(o.photos) ? o.photos : 0, videos: int(o.videos) ? o.videos : 0,
      name: typeof o.name === 'string' && o.name.trim() !== '' ? o.name : null,
    });
  }
  return rows;
}

function parts(day: string): { y: string; mon: string; d: number } {
  const [, y, m, d] = DAY.exec(day) ?? ['', '', '01', '1'];
  return { y, mon: MONTHS[Number(m) - 1] ?? '', d: Number(d) };
}

/** "Mar 5", "Mar 5–9", "Mar 30 – Apr 2", with the year when asked. */
export function tripDateText(t: Pick<TripRow, 'start' | 'end'>, withYear: boolean): string {
  const a = parts(t.start);
  const b = parts(t.end);
  if (withYear && a.y !== b.y) return `${a.mon} ${a.d}, ${a.y} – ${b.mon} ${b.d}, ${b.y}`;
  const year = withYear ? `, ${a.y}` : '';
  if (t.start === t.end) return `${a.mon} ${a.d}${year}`;
  if (a.y === b.y && a.mon === b.mon) return `${a.mon} ${a.d}–${b.d}${year}`;
  return `${a.mon} ${a.d} – ${b.mon} ${b.d}${year}`;
}

/** The sidebar's two lines of a trip. */
export function tripTitles(t: TripRow, summary: string | null): { title: string; subtitle: string | null } {
  if (t.name !== null) {
    const at = t.name.indexOf(': ');
    return at < 0 ? { title: t.name, subtitle: null } : { title: t.name.slice(0, at), subtitle: t.name.slice(at + 2) };
  }
  return { title: tripDateText(t, false), subtitle: summary || null };
}

/** The name the trip would have without one of its own. */
export function defaultFullName(t: TripRow, summary: string | null): string {
  const title = tripDateText(t, false);
  return summary ? `${title}: ${summary}` : title;
}

export function fullName(t: TripRow, summary: string | null): string {
  return t.name ?? defaultFullName(t, summary);
}

/** The chip and the filter names: the trip's name, or its dates with the year. */
export function tripChipName(t: TripRow): string {
  return t.name ?? tripDateText(t, true);
}

/** The name a rename stores: typing the default name back stores none. */
export function storedTripName(typed: string, t: TripRow, summary: string | null): string {
  const name = typed.trim();
  return name === defaultFullName(t, summary) ? '' : name;
}

export function tripDetails(t: TripRow): string {
  const bits = [t.nights === 0 ? 'Day trip' : countText(t.nights, 'night')];
  if (t.photos > 0) bits.push(countText(t.photos, 'photo'));
  if (t.videos > 0) bits.push(countText(t.videos, 'video'));
  return bits.join(' · ');
}

/** The trips by the year they start, in list order, each year's trips newest first. */
export function tripYears(trips: readonly TripRow[]): { year: string; trips: TripRow[] }[] {
  const years: { year: string; trips: TripRow[] }[] = [];
  for (const t of trips) {
    const year = t.start.slice(0, 4);
    let y = years.find((x) => x.year === year);
    if (!y) years.push((y = { year, trips: [] }));
    y.trips.unshift(t);
  }
  return years;
}

export interface NamedStop {
  /** The place text of the stop, such as "Lyon, Auvergne-Rhône-Alpes, France". */
  place: string;
  days: number;
}

/** Where a trip went, in at most three names. */
export function destinationSummary(stops: readonly NamedStop[]): string {
  const pieces = stops.map((s) => s.place.split(',').map((p) => p.trim()).filter((p) => p !== ''));
  const countries: string[] = [];
  for (const p of pieces) if (p.length >= 2 && !countries.includes(p[p.length - 1])) countries.push(p[p.length - 1]);
  if (countries.length > 1) {
    const shown = countries.slice(0, 3).join(', ');
    return countries.length > 3 ? `${shown} +${countries.length - 3} more` : shown;
  }
  const towns: { name: string; days: number; at: number }[] = [];
  pieces.forEach((p, i) => {
    if (p.length === 0) return;
    const town = towns.find((x) => x.name === p[0]);
    if (town) town.days += stops[i].days;
    else towns.push({ name: p[0], days: stops[i].days, at: towns.length });
  });
  if (towns.length <= 3) return towns.map((x) => x.name).join(' → ');
  const longest = [...towns].sort((a, b) => b.days - a.days || a.at - b.at).slice(0, 3).sort((a, b) => a.at - b.at);
  return `${longest.map((x) => x.name).join(' → ')} +${towns.length - 3} more`;
}

export interface RouteStop {
  lat: number;
  lon: number;
  days: number;
}

/** The stops of a `trip_route` reply; anything that is not a stop is left out. */
export function readStops(v: unknown): RouteStop[] {
  const stops = (v && typeof v === 'object' ? (v as Record<string, unknown>).stops : null);
  if (!Array.isArray(stops)) return [];
  return stops.flatMap((s) => {
    const o = (s && typeof s === 'object' ? s : {}) as Record<string, unknown>;
    const ok = typeof o.lat === 'number' && typeof o.lon === 'number' && Number.isFinite(o.lat) && Number.isFinite(o.lon);
    return ok ? [{ lat: o.lat as number, lon: o.lon as number, days: typeof o.days === 'number' ? o.days : 0 }] : [];
  });
}

/** The stops worth naming: the 8 longest stays, in the order they were made. */
export function longestStops(stops: readonly RouteStop[], most = 8): RouteStop[] {
  const keep = new Set([...stops].sort((a, b) => b.days - a.days).slice(0, most));
  return stops.filter((s) => keep.has(s));
}
