// The desktop window run under Xvfb on a data folder with a script for its
// main window (VEXLO_SELFTEST_SCRIPT): the script's answer, line by line, and
// what the host wrote on standard error.

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const PREFIX = 'vexlo-selftest: script ';

/** Runs `script` in the window; `started(pid)` is told the xvfb-run process's id. */
export async function runDesktopScript(build, work, script, started = () => {}) {
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', path.join(build, 'app', 'vexlo')], {
    env: { ...process.env, XDG_DATA_HOME: path.join(work, 'data'), HOME: path.join(work, 'home'), VEXLO_SELFTEST: '1', VEXLO_SELFTEST_SCRIPT: script },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  started(child.pid);
  let out = '';
  let err = '';
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (err += c));
  const code = await new Promise((r) => child.on('exit', r));
  const lines = out.split('\n').filter((l) => l.startsWith(PREFIX)).map((l) => l.slice(PREFIX.length));
  if (code !== 0 || lines.length === 0) throw new Error(`the desktop window ended with ${code}:\n${out}\n${err.slice(-2000)}`);
  return { lines, err };
}

/** The processes below `pid`, with their names and memory (RSS and PSS, MB). */
export function processesBelow(pid) {
  const found = [];
  const walk = (p) => {
    let children = '';
    try {
      children = readFileSync(`/proc/${p}/task/${p}/children`, 'utf8');
    } catch {
      return;
    }
    for (const c of children.trim().split(/\s+/).filter(Boolean)) {
      try {
        const name = readFileSync(`/proc/${c}/comm`, 'utf8').trim();
        const roll = readFileSync(`/proc/${c}/smaps_rollup`, 'utf8');
        const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(roll)?.[1] ?? 0);
        found.push({ pid: Number(c), name, rss: kb('Rss') / 1024, pss: kb('Pss') / 1024 });
      } catch {
        // Gone meanwhile.
      }
      walk(c);
    }
  };
  walk(pid);
  return found;
}
