import { expect, it } from 'vitest';
import { filterLicences, licenceRows } from './licences';
import { groups } from './licences-data';

const sample = [
  { licence: 'MIT', text: 'm', packages: [{ name: 'zeta', version: '1.10', url: 'u' }, { name: 'Alpha', version: '2', url: 'u' }] },
  { licence: 'Zlib', text: 'z', packages: [{ name: 'zeta', version: '1.9', url: 'u' }, { name: 'beta', version: '1', url: 'u' }] },
];

it('lists every package with its group licence, by name ignoring case and then by version', () => {
  const rows = licenceRows(sample);
  expect(rows.map((r) => `${r.name} ${r.version} ${r.licence}`)).toEqual(['Alpha 2 MIT', 'beta 1 Zlib', 'zeta 1.9 Zlib', 'zeta 1.10 MIT']);
  expect(filterLicences(rows, 'ZLIB').map((r) => r.name)).toEqual(['beta', 'zeta']);
  expect(filterLicences(rows, ' alp ').map((r) => r.name)).toEqual(['Alpha']);
  expect(filterLicences(rows, 'nothing like it')).toEqual([]);
});

it('the shipped list has a licence text for every group and a version for every package', () => {
  for (const g of groups) {
    expect(g.text.length, g.licence).toBeGreaterThan(100);
    for (const p of g.packages) expect(p.version, p.name).not.toBe('');
  }
});
