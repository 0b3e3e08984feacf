// End-to-end runner: starts vexlo-testhost from the build folder for each
// test (a fresh data folder and home each time), drives Debian's Chromium
// through playwright-core and runs every test of e2e/tests/*.mjs.
//
//   node e2e/run.mjs BUILD_DIR [NAME_FILTER]
//
// Test files run two at a time where there are two processors (VEXLO_E2E_JOBS
// sets the number); the tests of one file run one after another.
//
// Every test runs; a command it calls that the back end does not know fails
// it. A test fails on any page error, console error or Content Security Policy
// violation. A failed test runs once more: passing then, it is reported as
// flaky, and it still fails the run. Hosts get the stand-in models from a
// server of the runner; a test with `models: false` gets none (its analyses
// stop at once), one with `models: 'offline'` a model server that refuses to
// connect. Tests may save pictures into BUILD_DIR/ui-e2e through
// `t.artefact(name)`. A test's `setup({ work, binary })` runs before its host
// starts, with the host's program for runs of its own on the same data folder;
// it may answer { skip: reason } where the machine cannot give what it needs.
// Its `teardown({ work })` runs after the host has ended, before the work
// folder goes. Problems that match a test's `allowProblem` are ones it causes
// on purpose. A test with `scrollbars: true` runs in a browser that shows
// its scrollbars, to drag them.

import { readdirSync, mkdirSync, mkdtempSync, rmSync, existsSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { startHost } from './host.mjs';
import { startModelServer } from './models.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '../../build'));
const filter = process.argv[3] ?? '';
const binary = process.env.VEXLO_TESTHOST ?? path.join(build, 'tools', 'vexlo-testhost');
const results = path.join(build, 'ui-e2e');
const TEST_LIMIT_MS = 180_000;
// Tests at once: VEXLO_E2E_JOBS, else one per processor up to two.
const jobs = Math.max(1, Number(process.env.VEXLO_E2E_JOBS) || Math.min(2, availableParallelism()));

function withinLimit(promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${TEST_LIMIT_MS / 1000} s`)), TEST_LIMIT_MS);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function loadTests() {
  const dir = path.join(here, 'tests');
  const tests = [];
  for (const f of readdirSync(dir).filter((n) => n.endsWith('.mjs')).sort()) {
    const mod = await import(pathToFileURL(path.join(dir, f)).href);
    for (const t of mod.default) tests.push({ ...t, file: f });
  }
  return tests.filter((t) => t.name.includes(filter));
}

/** Runs one test in a fresh host and browser context; true when it passed. */
async function runOne(t, browser, models, skipped) {
  const work = mkdtempSync(path.join(tmpdir(), 'vexlo-e2e-'));
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  // A name the back end does not know is a fault of the page.
  page.on('response', (res) => {
    const m = /\/ipc\/([^/?]+)$/.exec(new URL(res.url()).pathname);
    if (m && res.status() === 404) problems.push(`the page called ${m[1]}, which the back end does not know`);
  });
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    // A command's failure is answered with a status the page handles itself;
    // the browser's own line about that status is not the page's error.
    if (/^Failed to load resource/.test(m.text()) && /\/ipc\//.test(m.location().url ?? '')) return;
    // A map tile that cannot be had is the map's to show ("Map unavailable").
    if (/^Failed to load resource/.test(m.text()) && /\/vexlo\/tile\//.test(m.location().url ?? '')) return;
    problems.push(`console error: ${m.text()} ${m.location().url ?? ''}`.trim());
  });
  // Violations reach the console too, but the page's own report also names blocked loads.
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      console.error(`Content Security Policy violation: ${e.violatedDirective} blocked ${e.blockedURI}`),
    );
  });
  let host = null;
  let ok = false;
  let skippedWhy = null;
  const started = Date.now();
  try {
    await withinLimit(
      (async () => {
        const prepared = t.setup ? await t.setup({ work, binary }) : undefined;
        if (prepared?.skip) {
          skippedWhy = prepared.skip;
          return;
        }
        const modelArgs = t.models === false ? models.none : t.models === 'offline' ? models.offline : models.args;
        host = await startHost(binary, work, [...modelArgs, ...(t.hostArgs?.({ work }) ?? [])]);
        await page.goto(`${host.url}/?token=${host.token}`);
        const artefact = (name) => path.join(results, name);
        await t.run({ page, host, work, artefact });
      })(),
      t.name,
    );
    // Problems a test causes on purpose (pictures the back end refuses) are not faults.
    const seen = t.allowProblem ? problems.filter((p) => !t.allowProblem.test(p)) : problems;
    if (t.expectProblem) {
      if (!seen.some((p) => t.expectProblem.test(p))) throw new Error(`no problem matching ${t.expectProblem} was seen`);
    } else if (seen.length > 0) throw new Error(seen.join('\n'));
    ok = true;
    if (skippedWhy) {
      skipped.push(`${t.name}: ${skippedWhy}`);
      console.log(`SKIP ${t.name}: ${skippedWhy}`);
    } else console.log(`PASS ${t.name} (${Date.now() - started} ms)`);
  } catch (e) {
    // One block, so that the lines of tests running side by side do not mix.
    const lines = [`FAIL ${t.name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`];
    const shot = path.join(results, `${t.name.replace(/[^a-z0-9]+/gi, '-')}.png`);
    await page.screenshot({ path: shot }).catch(() => {});
    if (host) lines.push(`  host output:\n    ${host.output().split('\n').slice(-20).join('\n    ')}`);
    lines.push(`  screenshot: ${shot}`);
    console.log(lines.join('\n'));
  } finally {
    await context.close();
    await host?.stop();
    if (t.teardown) await Promise.resolve(t.teardown({ work })).catch((e) => console.log(`  teardown: ${e}`));
    rmSync(work, { recursive: true, force: true });
  }
  return ok;
}

async function main() {
  if (!process.env.VEXLO_TESTHOST && !existsSync(binary)) {
    console.log(`e2e: ${binary} is not built: build the project first`);
    return 1;
  }
  const tests = await loadTests();
  const models = await startModelServer(build);
  mkdirSync(results, { recursive: true });
  const launch = (more = {}) => chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS, ...more });
  const plain = await launch();
  let withScrollbars = null;
  // Launched once, when the first test that drags scrollbars comes.
  const browserFor = async (t) => (t.scrollbars ? (withScrollbars ??= launch({ ignoreDefaultArgs: ['--hide-scrollbars'] })) : plain);
  let passed = 0;
  let failed = 0;
  const flaky = [];
  const again = [];
  const skipped = [];
  try {
    // Files run side by side on as many workers as asked, each test with its
    // own host and browser context; a file's tests share its module (fakes it
    // starts, state it keeps), so they run one after another on one worker,
    // the largest files first. A test that fails is run once more, alone at
    // the end, to tell a flaky test from a broken one. Either fails the run: a
    // test that passes only sometimes hides a fault of the page or of the back
    // end as well as a broken one.
    const byFile = new Map();
    for (const t of tests) byFile.set(t.file, [...(byFile.get(t.file) ?? []), t]);
    const files = [...byFile.values()].sort((a, b) => b.length - a.length);
    const worker = async () => {
      for (let file = files.shift(); file; file = files.shift()) {
        for (const t of file) {
          if (await runOne(t, await browserFor(t), models, skipped)) passed++;
          else again.push(t);
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(jobs, files.length) }, worker));
    for (const t of tests.filter((x) => again.includes(x))) {
      if (await runOne(t, await browserFor(t), models, skipped)) {
        flaky.push(t.name);
        console.log(`FLAKY ${t.name}: failed once, passed when run again`);
      } else failed++;
    }
  } finally {
    await plain.close();
    await (await withScrollbars)?.close();
    await models.close();
  }
  console.log(`e2e: ${passed} passed (${skipped.length} of them skipped), ${failed + flaky.length} failed`);
  for (const f of flaky) console.log(`  flaky (failed, then passed when run again): ${f}`);
  for (const s of skipped) console.log(`  skipped: ${s}`);
  return failed + flaky.length > 0 ? 1 : 0;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
