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

import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '../ui/node_modules/playwright-core/index.mjs';
import { startHost } from '../ui/e2e/host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? 'build');
const PHOTOS = 60;
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const until = async (check, what, limitMs = 300_000) => {
  const end = Date.now() + limitMs;
  while (!(await check().catch(() => false))) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
};

/** PHOTOS JPEGs of 4000 x 3000 with a camera's noise, told apart by a comment segment. */
function writePhotos(dir) {
  mkdirSync(dir, { recursive: true });
  const base = path.join(dir, '.base.jpg');
  execFileSync('convert', ['-size', '4000x3000', 'plasma:#3a7bd5-#f4d03f', '-attenuate', '0.4', '+noise', 'Gaussian', '-quality', '92', base]);
  const jpeg = readFileSync(base);
  for (let i = 0; i < PHOTOS; i++) {
    const text = Buffer.from(`vexlo bench ${i}`);
    const segment = Buffer.alloc(4 + text.length);
    segment.writeUInt16BE(0xfffe, 0);
    segment.writeUInt16BE(text.length + 2, 2);
    text.copy(segment, 4);
    writeFileSync(path.join(dir, `IMG_${String(i).padStart(4, '0')}.jpg`), Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]));
  }
  rmSync(base);
}

/** Scans the photos into a data folder and waits for their grid thumbnails. */
async function makeLibrary(work, photos) {
  const host = await startHost(path.join(build, 'tools', 'vexlo-testhost'), work);
  try {
    await host.call('scan_folders', { paths: [photos] });
    await until(async () => (await host.call('count_photos', {})) === PHOTOS, 'the photos in the library');
    // The background work on them (keys, grid thumbnails) is let finish: its count still for 5 s.
    let last = '';
    let still = Date.now();
    const end = Date.now() + 120_000;
    while (Date.now() - still < 5000 && Date.now() < end) {
      const s = await host.call('analysis_status', {});
      const now = JSON.stringify([s?.done, s?.total]);
      if (now !== last) [last, still] = [now, Date.now()];
      await new Promise((r) => setTimeout(r, 250));
    }
  } finally {
    await host.stop();
  }
}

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
  const data = path.join(work, 'data');
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', path.join(build, 'app', 'vexlo')], {
    env: { ...process.env, XDG_DATA_HOME: data, HOME: path.join(work, 'home'), VEXLO_SELFTEST: '1', VEXLO_SELFTEST_SCRIPT: path.join(here, 'viewer_measure.js') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (err += c));
  const code = await new Promise((r) => child.on('exit', r));
  const lines = out.split('\n').filter((l) => l.startsWith('vexlo-selftest: script ')).map((l) => l.slice('vexlo-selftest: script '.length));
  if (code !== 0 || lines.length === 0) throw new Error(`the desktop window ended with ${code}:\n${out}\n${err.slice(-2000)}`);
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
    writePhotos(photos);
    const library = path.join(work, 'library');
    mkdirSync(library);
    await makeLibrary(library, photos);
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
