// A start on a library disk that is full: the page shows the library,
// read-only, with the notice that says how much room to make, and the
// notice goes once room is made, without a restart.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, rmSync, writeSync } from 'node:fs';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';
import { startHost } from '../host.mjs';

const FULL = 'The disk that holds your Vexlo library is full.';

const dataFolder = (work) => path.join(work, 'data', 'app.vexlo.desktop');
const filler = (work) => path.join(dataFolder(work), '.filler');

/** Writes into the filler until the disk has no room left. */
function fill(file) {
  const fd = openSync(file, 'a');
  const block = Buffer.alloc(64 * 1024, 120);
  try {
    for (let n = block.length; n > 0; ) {
      try {
        writeSync(fd, block, 0, n);
      } catch (e) {
        if (e.code !== 'ENOSPC') throw e;
        n = Math.floor(n / 2);
      }
    }
  } finally {
    closeSync(fd);
  }
}

export default [
  {
    name: 'a start on a full library disk shows the library read-only with the notice, which goes once room is made',
    models: false,
    async setup({ work, binary }) {
      writeJpegs(path.join(work, 'photos'), 6);
      mkdirSync(dataFolder(work), { recursive: true });
      try {
        execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m,mode=0700', 'tmpfs', dataFolder(work)], { stdio: 'pipe' });
      } catch (e) {
        return { skip: `a tmpfs cannot be mounted here (${String(e.stderr ?? e).trim()})` };
      }
      // A library of six photos, made by a first run, then a disk filled by something else.
      const first = await startHost(binary, work, ['--endpoint', 'models=http://127.0.0.1:9']);
      try {
        await first.call('scan_folders', { paths: [path.join(work, 'photos')] });
        await until(async () => (await first.call('count_photos', {})) === 6, 'the photos in the library');
      } finally {
        await first.stop();
      }
      fill(filler(work));
      return undefined;
    },
    teardown({ work }) {
      execFileSync('umount', ['-l', dataFolder(work)]);
    },
    async run({ page, host, work, artefact }) {
      // The library is there to look at.
      await page.locator('.cell').nth(5).waitFor({ timeout: 30_000 });
      assert.equal(await host.call('count_photos', {}), 6);
      // The scan asked for at start stopped too, with its own sentence: both notices are there.
      await page.getByRole('alert').filter({ hasText: FULL }).first().waitFor({ timeout: 30_000 });
      const more = page.getByRole('button', { name: /^\+\d+ more$/ });
      if (await more.isVisible()) await more.click();
      const notice = page.getByRole('alert').filter({ hasText: 'until then the library can be looked at but not changed.' });
      await notice.waitFor();
      assert.match(await notice.textContent(), /is full\. Make at least \d+\.\d MB of room on it;/);
      await page.screenshot({ path: artefact('full-disk.png') });

      rmSync(filler(work));
      await until(async () => !(await notice.isVisible()), 'the notice to go once room is made', 30_000);
      assert.deepEqual(await host.call('current_notices', {}), []);
    },
  },
];
