// The licence list as rows: one per package, sorted and filtered.

import type { LicenceGroup } from './licences-data';

export interface LicenceRow {
  name: string;
  version: string;
  url: string;
  note?: string;
  licence: string;
  text: string;
}

/** Every package with its group's licence, by name ignoring case, then by version. */
export function licenceRows(groups: readonly LicenceGroup[]): LicenceRow[] {
  const rows = groups.flatMap((g) => g.packages.map((p) => ({ ...p, licence: g.licence, text: g.text })));
  return rows.sort(
    (a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()) || a.version.localeCompare(b.version, undefined, { numeric: true }),
  );
}

/** The rows whose name or licence holds the text, ignoring case. */
export function filterLicences(rows: readonly LicenceRow[], text: string): LicenceRow[] {
  const t = text.trim().toLowerCase();
  if (t === '') return [...rows];
  return rows.filter((r) => r.name.toLowerCase().includes(t) || r.licence.toLowerCase().includes(t));
}
