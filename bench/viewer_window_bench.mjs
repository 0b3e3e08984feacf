#!/usr/bin/env node
// The viewer in the desktop window against the same page in Chromium through
// vexlo-testhost (the anchor), on one library of 60 camera-size (12 MP)
// JPEGs scanned beforehand: three photos opened with a double click and
// eight stepped to with the right arrow, each from the click or key to the
// frame that shows it (bench/viewer_measure.js runs in both). Prints each
// figure as ours over anchor, the page's measures of where the time went
// (before the picture is asked for, its load, decoding, painting) and, in
// the desktop window, the `vexlo` scheme's own times. The desktop window
// runs under Xvfb. Timings, not tests: run by hand.
//
//   node bench/viewer_window_bench.mjs BUILD_DIR

import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '../ui/node_modules/playwright-core/index.mjs';
import { startHost } from '../ui/e2e/host.mjs';
import { runDesktopScript } from './desktop_window.mjs';
import { makeLibrary, writePhotos } from './photo_library.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? 'build');
const PHOTOS = 60;
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

/** Has the test host make every photo's view picture, as the page asks for them. */
async function makeViewPictures(work) {
  const host = await startHost(path.join(build, 'tools', 'vexlo-testhost'), work);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const page = await browser.newPage();
    await page.goto(`${host.url}/?token=${host.token}`);
    const photos = await host.call('list_photos', { offset: 0, limit: PHOTOS });
    await page.evaluate(async (list) => {
      for (const p of list) await fetch(`/vexlo/view/${p.id}?v=${p.mtime}-${p.size}`).then((r) => r.arrayBuffer());
    }, photos);
  } finally {
    await browser.close();
    await host.stop();
  }
}

function parse(lines) {
  const rows = [];
  for (const l of lines) {
    const m = /^(open \d+|next \d+) (.*)$/.exec(l.trim());
    if (!m) continue;
    const f = Object.fromEntries(m[2].split(' ').map((kv) => kv.split('=')));
    rows.push({ what: m[1], ...f });
  }
  return rows;
}

async function inChromium(work) {
  const host = await startHost(path.join(build, 'tools', 'vexlo-testhost'), work);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
  try {
    const page = await (await browser.newContext({ viewport: { width: 1200, height: 800 } })).newPage();
    await page.goto(`${host.url}/?token=${host.token}`);
    const body = readFileSync(path.join(here, 'viewer_measure.js'), 'utf8');
    const answer = await page.evaluate(`(async () => { ${body} })()`);
    return { rows: parse(answer.split('\n')), scheme: [] };
  } finally {
    await browser.close();
    await host.stop();
  }
}

async function inDesktop(work) {
  const { lines, err } = await runDesktopScript(build, work, path.join(here, 'viewer_measure.js'));
  const scheme = err.split('\n').filter((l) => l.startsWith('[perf] scheme /view/')).map((l) => {
    const f = Object.fromEntries(l.split(' ').slice(3).map((kv) => kv.split('=')));
    return { path: l.split(' ')[2], ...f };
  });
  return { rows: parse(lines), scheme };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), 'vexlo-viewer-bench-'));
  try {
    console.log(`load ${load()} on ${cpus().length} cores`);
    const photos = path.join(work, 'photos');
    writePhotos(photos, PHOTOS);
    const library = path.join(work, 'library');
    mkdirSync(library);
    await makeLibrary(build, library, photos, PHOTOS);
    // Both start from the same scanned library: first with the view pictures
    // still to make, as after a scan, then with them made, as for photos seen before.
    for (const made of [false, true]) {
      if (made) await makeViewPictures(library);
      const anchorWork = path.join(work, `chromium-${made}`);
      const oursWork = path.join(work, `desktop-${made}`);
      cpSync(library, anchorWork, { recursive: true });
      cpSync(library, oursWork, { recursive: true });
      console.log(made ? '-- the view pictures made before' : '-- the view pictures made when first shown');
      report(await inChromium(anchorWork), await inDesktop(oursWork));
    }
    console.log(`load ${load()}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

function report(anchor, ours) {
  console.log('photo      desktop ms (before/load/decode/paint)       Chromium ms (before/load/decode/paint)   ours/anchor');
  for (let i = 0; i < Math.min(anchor.rows.length, ours.rows.length); i++) {
    const o = ours.rows[i];
    const a = anchor.rows[i];
    const parts = (r) => `${r.before}/${r.load}/${r.decode}/${r.paint}`;
    console.log(`${o.what.padEnd(9)} ${o.ms.padStart(8)} (${parts(o)})`.padEnd(52) + `${a.ms.padStart(8)} (${parts(a)})`.padEnd(42) + (Number(o.ms) / Number(a.ms)).toFixed(2));
  }
  for (const kind of ['open', 'next']) {
    const o = ours.rows.filter((r) => r.what.startsWith(kind)).map((r) => Number(r.ms));
    const a = anchor.rows.filter((r) => r.what.startsWith(kind)).map((r) => Number(r.ms));
    console.log(`${kind}: desktop median ${median(o).toFixed(0)} ms, max ${Math.max(...o).toFixed(0)} ms; Chromium median ${median(a).toFixed(0)} ms, max ${Math.max(...a).toFixed(0)} ms; ours/anchor (medians) ${(median(o) / median(a)).toFixed(2)}`);
  }
  if (ours.scheme.length) {
    const work = ours.scheme.map((s) => Number(s.answered) - Number(s.received));
    const back = ours.scheme.map((s) => Number(s.finished) - Number(s.answered));
    console.log(`desktop scheme, view pictures: ${ours.scheme.length} answered in median ${median(work).toFixed(1)} ms (max ${Math.max(...work).toFixed(1)}), handed to WebKit ${median(back).toFixed(1)} ms later (max ${Math.max(...back).toFixed(1)})`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
