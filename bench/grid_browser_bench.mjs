#!/usr/bin/env node
// The browse grid on a big library, timed in Chromium through vexlo-testhost:
// the first grid cell after load, whether End and the middle of the
// scrollbar reach the last day and the middle of the library, a wheel flick
// of 200 notches (taken in, cells filled after the last notch, the longest
// frame), taking a filter off, and the script heap after 400 jumps. Times
// come from the page (performance.now, requestAnimationFrame); the anchor is
// the host's own answer, over HTTP, to what the page asks for a view (its
// newest id, count, day groups and first page of items), and the page's
// times are given over it. The library
// is made by bench/testhost_checks.py --make-library and copied for the run.
// Timings, not tests: run by hand.
//
//   node bench/grid_browser_bench.mjs BUILD_DIR LIBRARY_FILE

import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '../ui/node_modules/playwright-core/index.mjs';
import { startHost } from '../ui/e2e/host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [buildArg, libraryArg] = process.argv.slice(2);
if (!buildArg || !libraryArg) {
  console.error('usage: node bench/grid_browser_bench.mjs BUILD_DIR LIBRARY_FILE');
  process.exit(2);
}
const build = path.resolve(buildArg);
const shots = process.env.VEXLO_BENCH_SHOTS ?? '';

const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const ms = (x) => `${x.toFixed(0)} ms`;

// In the page: the first moments a cell, and a cell with its item, were drawn.
function watchFirstCells() {
  const seen = { cell: null, item: null };
  window.__firstCells = seen;
  const look = () => {
    if (seen.cell === null && document.querySelector('.cell')) seen.cell = performance.now();
    if (seen.item === null && document.querySelector('.cell:not(.empty)')) seen.item = performance.now();
    if (seen.item === null) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

async function visibleIndexes(page) {
  return page.evaluate(() => {
    const s = document.querySelector('.scroller').getBoundingClientRect();
    const shown = [...document.querySelectorAll('.cell')].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > s.top && r.top < s.bottom;
    });
    const idx = shown.map((c) => Number(c.dataset.index));
    const empty = shown.filter((c) => c.classList.contains('empty')).length;
    return { min: Math.min(...idx), max: Math.max(...idx), empty, count: shown.length };
  });
}

async function settled(page, limitMs = 30_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await visibleIndexes(page);
    if (v.count > 0 && v.empty === 0) return v;
    if (Date.now() > end) return v;
    await page.waitForTimeout(50);
  }
}

// A flick of `notches` wheel notches sent as fast as the page takes them:
// when the grid stopped moving (the first cell in view and its place, seen
// every frame) and when the cells in view were all filled, after the last
// notch, and the longest frame meanwhile.
async function flick(page, notches) {
  await page.evaluate(() => {
    const f = { wheels: [], frames: [], moved: null, filled: null, stop: false };
    window.__flick = f;
    const scroller = document.querySelector('.scroller');
    addEventListener('wheel', () => f.wheels.push(performance.now()), { capture: true, passive: true });
    let seen = '';
    const frame = (t) => {
      f.frames.push(t);
      const s = scroller.getBoundingClientRect();
      const cells = [...scroller.querySelectorAll('.cell')];
      let firstShown = null;
      let empty = false;
      for (const c of cells) {
        const r = c.getBoundingClientRect();
        if (r.bottom <= s.top || r.top >= s.bottom) continue;
        if (!firstShown || Number(c.dataset.index) < Number(firstShown.dataset.index)) firstShown = c;
        if (c.classList.contains('empty')) empty = true;
      }
      const where = firstShown ? `${firstShown.dataset.index}@${firstShown.getBoundingClientRect().top.toFixed(1)}` : '';
      if (where !== seen) {
        seen = where;
        f.moved = t;
      }
      if (f.wheels.length > 0 && !empty && f.moved !== null && t - f.moved > 250 && f.filled === null) f.filled = t;
      if (!f.stop && f.frames.length < 100_000) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const box = await page.locator('.scroller').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  // Sent straight to the browser's input, each without waiting for the page, as a spun wheel sends them.
  const input = await page.context().newCDPSession(page);
  await Promise.all(
    Array.from({ length: notches }, () => input.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x, y, deltaX: 0, deltaY: 100 })),
  );
  await input.detach();
  await page.waitForFunction(() => window.__flick.filled !== null, null, { timeout: 60_000 }).catch(() => {});
  return page.evaluate(() => {
    const f = window.__flick;
    f.stop = true;
    const first = f.wheels[0];
    const last = f.wheels.at(-1);
    // The last change of place happened before the 250 ms of stillness that ended the wait.
    const filled = f.filled === null ? NaN : f.filled;
    let longest = 0;
    for (let i = 1; i < f.frames.length; i++) {
      if (f.frames[i] >= first && f.frames[i] <= filled) longest = Math.max(longest, f.frames[i] - f.frames[i - 1]);
    }
    return { wheels: f.wheels.length, takenIn: f.moved - first, sent: last - first, filledAfterLast: filled - 250 - last, longest };
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

/** The host's answer to what the page asks for the whole view, in ms (median of 7). */
async function hostAnswer(host) {
  const times = [];
  for (let i = 0; i < 7; i++) {
    const t0 = performance.now();
    const maxId = await host.call('max_photo_id', {});
    const view = { maxId };
    await Promise.all([host.call('count_photos', view), host.call('list_day_groups', view)]);
    await host.call('list_photos', { offset: 0, limit: 200, ...view });
    times.push(performance.now() - t0);
  }
  return median(times);
}

async function run() {
  const work = mkdtempSync(path.join(tmpdir(), 'vexlo-grid-bench-'));
  const data = path.join(work, 'data', 'app.vexlo.desktop');
  mkdirSync(data, { recursive: true, mode: 0o700 });
  copyFileSync(path.resolve(libraryArg), path.join(data, 'vexlo.db'));
  const host = await startHost(path.join(build, 'tools', 'vexlo-testhost'), work);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--enable-precise-memory-info', '--js-flags=--expose-gc'],
  });
  try {
    const total = await host.call('count_photos', {});
    console.log(`library: ${total.toLocaleString('en-US')} items; load ${load()} on ${cpus().length} cores`);
    const anchor = await hostAnswer(host);
    console.log(`anchor: the host answers a view's id, count, day groups and first page in ${ms(anchor)}`);
    const over = (x) => `${ms(x)} (${(x / anchor).toFixed(1)}x anchor)`;
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(watchFirstCells);
    // The generated library has a sync folder: its reminder is turned off as a user would.
    await page.addInitScript(() => localStorage.setItem('syncRemind', 'false'));
    await page.goto(`${host.url}/?token=${host.token}`);
    await page.waitForFunction(() => window.__firstCells?.item !== null, null, { timeout: 120_000 });
    const first = await page.evaluate(() => window.__firstCells);
    console.log(`first cell drawn ${over(first.cell)} after load, first cell with its item ${over(first.item)}`);
    await settled(page);
    if (shots) await page.screenshot({ path: path.join(shots, 'grid-top.png') });

    const scroller = page.locator('.scroller');
    await scroller.evaluate((e) => (e.scrollTop = (e.scrollHeight - e.clientHeight) / 2));
    await page.waitForTimeout(200);
    const middle = await settled(page);
    console.log(`scrollbar at 50 %: items ${middle.min}..${middle.max} in view (${((100 * (middle.min + middle.max)) / 2 / total).toFixed(1)} % of the library)`);
    if (shots) await page.screenshot({ path: path.join(shots, 'grid-middle.png') });

    await page.locator('.cell').first().focus();
    await scroller.evaluate((e) => e.focus());
    await page.keyboard.press('End');
    await page.waitForTimeout(400);
    const end = await settled(page);
    console.log(`End: items ${end.min}..${end.max} in view, last item ${total - 1} ${end.max === total - 1 ? 'reached' : 'NOT reached'}`);
    if (shots) await page.screenshot({ path: path.join(shots, 'grid-end.png') });

    // A year chosen in the date tree, then its chip taken off: from the click
    // to the whole library counted and its first item drawn.
    const filters = page.getByRole('navigation', { name: 'Filters' });
    await filters.getByRole('button', { name: 'When' }).click();
    await filters.getByRole('button', { name: /^2016/ }).click();
    await page.locator('.browse > .bar > .count').filter({ hasNotText: total.toLocaleString('en-US') }).waitFor();
    await settled(page);
    const [top] = await host.call('list_photos', { offset: 0, limit: 1 });
    const off = page.getByRole('group', { name: 'Filters' }).getByRole('button', { name: 'Show all dates' });
    const whole = `${total.toLocaleString('en-US')} items`;
    // Watched from before the click, in the page.
    const taken = page.evaluate(
      ({ whole, path }) =>
        new Promise((resolve) => {
          let clicked = null;
          document.addEventListener('click', () => (clicked ??= performance.now()), { capture: true, once: true });
          const look = () => {
            const count = document.querySelector('.browse > .bar > .count')?.textContent ?? '';
            const first = document.querySelector('.cell[data-index="0"]')?.getAttribute('aria-label') ?? '';
            if (clicked !== null && count === whole && first.endsWith(path)) resolve(performance.now() - clicked);
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }),
      { whole, path: top.path },
    );
    await page.waitForTimeout(200);
    await off.click();
    console.log(`taking the year off: ${over(await taken)} from the click to the whole library counted and its first item drawn`);

    await scroller.evaluate((e) => (e.scrollTop = (e.scrollHeight - e.clientHeight) / 3));
    await settled(page);
    const f = await flick(page, 200);
    console.log(`flick of ${f.wheels} notches: sent in ${ms(f.sent)}, taken in ${ms(f.takenIn)} after the first, cells filled ${ms(f.filledAfterLast)} after the last, longest frame ${ms(f.longest)}`);

    // 400 jumps: the script heap before and after, each after a collection.
    const heap = async () => {
      await page.evaluate(() => window.gc?.());
      return page.evaluate(() => performance.memory.usedJSHeapSize / 1048576);
    };
    const before = await heap();
    for (let i = 0; i < 400; i++) {
      await scroller.evaluate((e, at) => (e.scrollTop = at * (e.scrollHeight - e.clientHeight)), ((i * 7919) % 400) / 400);
      await settled(page, 5_000);
    }
    const after = await heap();
    console.log(`script heap: ${before.toFixed(1)} MB before 400 jumps, ${after.toFixed(1)} MB after (+${(after - before).toFixed(1)} MB)`);
    await context.close();
  } finally {
    await browser.close();
    await host.stop();
    rmSync(work, { recursive: true, force: true });
    console.log(`load after: ${load()}`);
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
