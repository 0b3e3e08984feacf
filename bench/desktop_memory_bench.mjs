#!/usr/bin/env node
// Memory of a long session in the desktop window (under Xvfb) on a library
// of camera-size photos: bench/desktop_session.js scrolls the grid and opens
// the viewer for VEXLO_BENCH_MINUTES minutes (default 20) while the web
// view's process and the program itself are sampled every 30 s (RSS and
// PSS). The program's own memory is the reference the web view is read
// against. Timings, not tests: run by hand.
//
//   node bench/desktop_memory_bench.mjs BUILD_DIR

import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { processesBelow, runDesktopScript } from './desktop_window.mjs';
import { makeLibrary, writePhotos } from './photo_library.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? 'build');
const minutes = Number(process.env.VEXLO_BENCH_MINUTES ?? '20');
const PHOTOS = Number(process.env.VEXLO_BENCH_PHOTOS ?? '400');
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), 'vexlo-memory-bench-'));
  try {
    console.log(`load ${load()} on ${cpus().length} cores; ${PHOTOS} photos, ${minutes} minutes`);
    const photos = path.join(work, 'photos');
    writePhotos(photos, PHOTOS);
    mkdirSync(path.join(work, 'library'));
    await makeLibrary(build, path.join(work, 'library'), photos, PHOTOS);
    const script = path.join(work, 'session.js');
    writeFileSync(script, readFileSync(path.join(here, 'desktop_session.js'), 'utf8').replaceAll('__MINUTES__', String(minutes)));
    const t0 = Date.now();
    const samples = [];
    let timer;
    const run = runDesktopScript(build, path.join(work, 'library'), script, (pid) => {
      const sample = () => {
        const procs = processesBelow(pid);
        const sum = (name) => procs.filter((p) => p.name.startsWith(name)).reduce((a, p) => ({ rss: a.rss + p.rss, pss: a.pss + p.pss }), { rss: 0, pss: 0 });
        const s = { minute: (Date.now() - t0) / 60_000, web: sum('WebKitWebProces'), net: sum('WebKitNetworkPr'), app: sum('vexlo') };
        samples.push(s);
        console.log(`${s.minute.toFixed(1).padStart(5)} min  web view RSS ${s.web.rss.toFixed(0)} MB PSS ${s.web.pss.toFixed(0)} MB  ` +
          `network ${s.net.rss.toFixed(0)} MB  program RSS ${s.app.rss.toFixed(0)} MB  load ${load()}`);
      };
      timer = setInterval(sample, 30_000);
    });
    const { lines } = await run.finally(() => clearInterval(timer));
    for (const l of lines) console.log(`page: ${l}`);
    const at = (m) => samples.find((s) => s.minute >= m) ?? samples.at(-1);
    const from = at(Math.min(10, minutes / 2));
    const to = samples.at(-1);
    if (from && to && to.minute > from.minute) {
      const rate = (k) => (to[k].rss - from[k].rss) / (to.minute - from.minute);
      console.log(`from minute ${from.minute.toFixed(1)} to ${to.minute.toFixed(1)}: web view ${rate('web').toFixed(2)} MB/min, program ${rate('app').toFixed(2)} MB/min`);
    }
    console.log(`load ${load()}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
