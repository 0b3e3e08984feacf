// The typed client refuses calls that the back end would refuse: a missing
// required argument, a wrong type, an unknown key, an unknown event. Compiles
// typecheck/contract-misuse.ts with the project's settings, and runs
// svelte-check (the check the build runs) over a component making such calls,
// and matches each error to the line that announces it.

import { describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const root = path.resolve(fileURLToPath(new URL('../../..', import.meta.url)));
const fixture = path.join(root, 'typecheck', 'contract-misuse.ts');
const component = path.join(root, 'typecheck', 'ContractMisuse.svelte');

function diagnostics(): Map<number, string[]> {
  const parsed = ts.getParsedCommandLineOfConfigFile(path.join(root, 'tsconfig.json'), {}, {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: (d) => {
      throw new Error(ts.flattenDiagnosticMessageText(d.messageText, '\n'));
    },
  });
  if (!parsed) throw new Error('tsconfig.json cannot be read');
  const program = ts.createProgram([fixture], { ...parsed.options, noEmit: true });
  const byLine = new Map<number, string[]>();
  for (const d of ts.getPreEmitDiagnostics(program)) {
    if (!d.file || d.file.fileName !== fixture || d.start === undefined) continue;
    const line = d.file.getLineAndCharacterOfPosition(d.start).line + 1;
    byLine.set(line, [...(byLine.get(line) ?? []), ts.flattenDiagnosticMessageText(d.messageText, '\n')]);
  }
  return byLine;
}

/** svelte-check's errors in the component, by line, and its exit status. */
function svelteCheck(): { status: number | null; byLine: Map<number, string[]> } {
  const run = spawnSync(
    process.execPath,
    [path.join(root, 'node_modules/svelte-check/bin/svelte-check'), '--tsconfig', './typecheck/tsconfig.json', '--output', 'machine'],
    { cwd: root, encoding: 'utf8' },
  );
  const byLine = new Map<number, string[]>();
  for (const l of run.stdout.split('\n')) {
    const m = /^\d+ ERROR "([^"]+)" (\d+):\d+ (".*")$/.exec(l);
    if (!m || path.resolve(root, m[1]) !== component) continue;
    const line = Number(m[2]);
    byLine.set(line, [...(byLine.get(line) ?? []), JSON.parse(m[3]) as string]);
  }
  return { status: run.status, byLine };
}

/** Every diagnostic on a line marked `expect: TEXT` holds TEXT; no other line has one. */
function expectMarked(file: string, found: Map<number, string[]>): void {
  const lines = readFileSync(file, 'utf8').split('\n');
  const expected = new Map<number, string>();
  lines.forEach((l, i) => {
    const m = /\/\/ expect: (.+)$/.exec(l);
    if (m) expected.set(i + 1, m[1]);
  });
  expect(expected.size).toBeGreaterThan(0);
  for (const [line, text] of expected) {
    const messages = found.get(line) ?? [];
    expect(messages.some((m) => m.includes(text)), `line ${line} (${lines[line - 1].trim()}): ${messages.join(' | ')}`).toBe(true);
  }
  for (const [line, messages] of found)
    expect(expected.has(line), `line ${line} (${lines[line - 1].trim()}): ${messages.join(' | ')}`).toBe(true);
}

describe('typed client', () => {
  it('fails type checking exactly on the calls the back end would refuse', () => {
    expectMarked(fixture, diagnostics());
  }, 60_000);

  it('fails svelte-check on such calls inside a component', () => {
    const { status, byLine } = svelteCheck();
    expect(status).toBe(1);
    expectMarked(component, byLine);
  }, 120_000);
});
