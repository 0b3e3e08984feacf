// Date keys of the When facet ("y:2024", "m:2024-03", "d:2024-03-05",
// "undated") and the UTC ranges and texts they stand for.

export const UNDATED_SINCE = -9007199254740991;
export const UNDATED_UNTIL = -9007199254740990;

export const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];

export interface Range {
  since: number;
  until: number;
}

const secs = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d) / 1000;

/** The range a key stands for, or null for a key that names no real date. */
export function keyRange(key: string): Range | null {
  if (key === 'undated') return { since: UNDATED_SINCE, until: UNDATED_UNTIL };
  let m = /^y:(\d{4})$/.exec(key);
  if (m) {
    const y = Number(m[1]);
    return { since: secs(y, 1, 1), until: secs(y + 1, 1, 1) };
  }
  m = /^m:(\d{4})-(\d{2})$/.exec(key);
  if (m) {
    const [y, mo] = [Number(m[1]), Number(m[2])];
    if (mo < 1 || mo > 12) return null;
    return { since: secs(y, mo, 1), until: secs(y, mo + 1, 1) };
  }
  m = /^d:(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (m) {
    const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
    const t = new Date(Date.UTC(y, mo - 1, d));
    if (mo < 1 || mo > 12 || t.getUTCMonth() !== mo - 1 || t.getUTCDate() !== d) return null;
    return { since: t.getTime() / 1000, until: t.getTime() / 1000 + 86_400 };
  }
  return null;
}

/** "5 March 2024", "March 2024", "2024", or "items without a date". */
export function keyText(key: string): string {
  if (key === 'undated') return 'items without a date';
  const [, rest = ''] = key.split(':');
  const [y, mo, d] = rest.split('-');
  if (d) return `${Number(d)} ${MONTHS[Number(mo) - 1]} ${y}`;
  if (mo) return `${MONTHS[Number(mo) - 1]} ${y}`;
  return y ?? key;
}

export interface DayGroupLike {
  day: string | null;
  count: number;
}

export interface DayNode {
  key: string;
  day: number;
  weekday: string;
  weekend: boolean;
  count: number;
}
export interface MonthNode {
  key: string;
  month: number;
  count: number;
  days: DayNode[];
}
export interface YearNode {
  key: string;
  year: string;
  count: number;
  months: MonthNode[];
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

/** Years, months and days with their counts, in the order of the groups; undated groups are left out. */
export function dateTree(groups: readonly DayGroupLike[]): YearNode[] {
  const years: YearNode[] = [];
  for (const g of groups) {
    const m = g.day ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(g.day) : null;
    if (!m) continue;
    const [, y, mo, d] = m;
    let year = years.find((n) => n.year === y);
    if (!year) years.push((year = { key: `y:${y}`, year: y, count: 0, months: [] }));
    year.count += g.count;
    let month = year.months.find((n) => n.month === Number(mo));
    if (!month) year.months.push((month = { key: `m:${y}-${mo}`, month: Number(mo), count: 0, days: [] }));
    month.count += g.count;
    const wd = new Date(Date.UTC(Number(y), Number(mo) - 1, Number(d))).getUTCDay();
    const day = month.days.find((n) => n.day === Number(d));
    if (day) day.count += g.count;
    else month.days.push({ key: `d:${y}-${mo}-${d}`, day: Number(d), weekday: WEEKDAYS[wd], weekend: wd === 0 || wd === 6, count: g.count });
  }
  return years;
}

/** The year and month keys a chosen key lies in, so the tree opens them. */
export function openedBy(key: string | null): { year: string | null; month: string | null } {
  const m = key ? /^[ymd]:(\d{4})(?:-(\d{2}))?/.exec(key) : null;
  if (!m) return { year: null, month: null };
  return { year: `y:${m[1]}`, month: m[2] ? `m:${m[1]}-${m[2]}` : null };
}
