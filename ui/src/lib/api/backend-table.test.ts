// Keeps the page's contract in step with the back end's command table
// (app/src/command_defs.cpp): the same 227 names, each with the same
// argument keys in the same order.

import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { COMMANDS } from './contract';

const TABLE = fileURLToPath(new URL('../../../../app/src/command_defs.cpp', import.meta.url));
const VIEW = ['order', 'folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'];
const MANAGED = new Set(['S', 'F', 'J', 'U', 'A', 'W', 'R', '']);

function keysOf(params: string): string[] {
  const keys: string[] = [];
  // Split on the commas between parameters, not those inside "[int, int][]".
  for (const p of params.split(/,(?![^[]*\])/).map((x) => x.trim())) {
    if (MANAGED.has(p)) continue;
    if (p === 'VF') keys.push(...VIEW);
    else if (p === 'VF without order') keys.push(...VIEW.slice(1));
    else keys.push(p.split(':')[0].trim());
  }
  return keys;
}

describe.skipIf(!existsSync(TABLE))('back-end command table', () => {
  const rows = [...readFileSync(TABLE, 'utf8').matchAll(/\{"([a-z_0-9]+)", Kind::\w+, "([^"]*)", "[^"]*"\}/g)].map(
    (m) => ({ name: m[1], args: keysOf(m[2]), raw: /(^|, )R(,|$)/.test(m[2]) }),
  );

  it('has the same commands as the page contract', () => {
    expect(rows.map((r) => r.name).sort()).toEqual(COMMANDS.map((c) => c.name).sort());
  });

  it('takes the same argument keys in the same order', () => {
    const theirs = new Map(rows.map((r) => [r.name, r]));
    for (const c of COMMANDS) {
      expect({ name: c.name, args: theirs.get(c.name)?.args }).toEqual({ name: c.name, args: [...c.args] });
      expect({ name: c.name, raw: theirs.get(c.name)?.raw }).toEqual({ name: c.name, raw: 'raw' in c });
    }
  });
});
