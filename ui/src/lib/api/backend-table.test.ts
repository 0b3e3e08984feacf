// Keeps the page's contract in step with the back end's command table
// (app/include/vexlo/app/commands/*.hpp): the same 227 names, each with the
// same argument keys in the same order.

import { describe, expect, it } from 'vitest';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { COMMANDS } from './contract';

const DIR = fileURLToPath(new URL('../../../../app/include/vexlo/app/commands/', import.meta.url));
const VIEW = ['order', 'folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'];

function rowsOf(text: string) {
  return text
    .split(/(?=Command<")/)
    .slice(1)
    .map((row) => {
      const name = /^Command<"([a-z_]+)"/.exec(row)![1];
      const args: string[] = [];
      for (const m of row.matchAll(/(?:Arg|Opt)<"(\w+)"|\bViewNoOrder\b|\bView\b/g)) {
        if (m[0] === 'View') args.push(...VIEW);
        else if (m[0] === 'ViewNoOrder') args.push(...VIEW.slice(1));
        else args.push(m[1]);
      }
      return { name, args, raw: /\bRaw\b/.test(row) };
    });
}

describe.skipIf(!existsSync(DIR))('back-end command table', () => {
  const headers = readdirSync(DIR).filter((f) => !['declare.hpp', 'handler.hpp', 'type_names.hpp', 'all.hpp'].includes(f));
  const rows = headers.flatMap((f) => rowsOf(readFileSync(DIR + f, 'utf8')));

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
