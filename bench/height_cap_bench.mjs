#!/usr/bin/env node
// How tall an element may be in Chromium and in the desktop window's WebKit
// (under Xvfb): bench/height_cap.js run in both, beside the grid's content
// bound. Run by hand.
//
//   node bench/height_cap_bench.mjs BUILD_DIR

import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '../ui/node_modules/playwright-core/index.mjs';
import { runDesktopScript } from './desktop_window.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? 'build');
const script = path.join(here, 'height_cap.js');
const bound = /MAX_CONTENT = ([\d_]+)/.exec(readFileSync(path.join(here, '../ui/src/browse/grid-scroll.ts'), 'utf8'))[1];

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage();
  await page.setContent('<body></body>');
  console.log(`Chromium ${browser.version()}:\n${await page.evaluate(`(async () => { ${readFileSync(script, 'utf8')} })()`)}`);
} finally {
  await browser.close();
}
const work = mkdtempSync(path.join(tmpdir(), 'vexlo-cap-'));
try {
  mkdirSync(path.join(work, 'data'), { recursive: true });
  const { lines } = await runDesktopScript(build, work, script);
  console.log(`desktop window (WebKitGTK):\n${lines.join('\n')}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log(`the grid's content is at most ${bound} px`);
