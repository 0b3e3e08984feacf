// Full disks as the user meets them: a start on a full library disk shows
// the library read-only with the notice that says how much room to make,
// which goes once room is made, without a restart; a scan that fills the
// library disk stops and says so in the notice bar, beside its folder and in
// the Processing panel; an export or a sync into a drive that fills up says
// why it stopped and leaves no cut file.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, closeSync, mkdirSync, openSync, readdirSync, rmSync, statSync, statfsSync, writeSync } from 'node:fs';
import path from 'node:path';
import { until, writeColourJpegs, writeJpegs } from '../fixtures.mjs';
import { startHost } from '../host.mjs';

const FULL = 'The disk that holds your Vexlo library is full.';

const dataFolder = (work) => path.join(work, 'data', 'app.vexlo.desktop');
const filler = (work) => path.join(dataFolder(work), '.filler');

/** Writes into the filler until the disk has no more than `leave` bytes free. */
function fill(file, leave = 0) {
  const fd = openSync(file, 'a');
  const block = Buffer.alloc(64 * 1024, 120);
  const free = () => {
    const s = statfsSync(path.dirname(file));
    return s.bavail * s.bsize;
  };
  try {
    for (let n = block.length; n > 0; ) {
      if (leave > 0 && free() - n < leave) {
        if (free() <= leave) break;
        n = Math.floor(n / 2);
        continue;
      }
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

/** Mounts a tmpfs of `size` at `dir`; the reason when that cannot be done here. */
function mountSmall(dir, size) {
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0700`, 'tmpfs', dir], { stdio: 'pipe' });
    return null;
  } catch (e) {
    return `a tmpfs cannot be mounted here (${String(e.stderr ?? e).trim()})`;
  }
}

export default [
  {
    name: 'a start on a full library disk shows the library read-only with the notice, which goes once room is made',
    models: false,
    async setup({ work, binary }) {
      writeJpegs(path.join(work, 'photos'), 6);
      const cannot = mountSmall(dataFolder(work), '8m');
      if (cannot) return { skip: cannot };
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
  {
    name: 'a scan that fills the library disk stops and says so in the notice bar, beside its folder and in Processing',
    models: false,
    // A grid picture that finds no room to be kept fails, and its tile says so.
    allowProblem: /^console error: Failed to load resource: .* 500 .*\/vexlo\/grid\/\d+\?/,
    setup({ work }) {
      // Two photos unlike the 600 (alike ones would count once, as duplicates).
      writeColourJpegs(path.join(work, 'photos'), ['#aa3300', '#0033aa']);
      writeJpegs(path.join(work, 'many'), 600);
      const cannot = mountSmall(dataFolder(work), '48m');
      return cannot ? { skip: cannot } : undefined;
    },
    teardown({ work }) {
      execFileSync('umount', ['-l', dataFolder(work)]);
    },
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === 2, 'the first two photos');
      await page.reload();
      await page.locator('.cell').nth(1).waitFor();
      // Something else takes the disk but for a little more than the mark of a full one.
      fill(filler(work), 1536 * 1024);
      const many = path.join(work, 'many');
      await host.call('scan_folders', { paths: [many] });

      const notice = page.getByRole('alert').filter({ hasText: FULL }).first();
      await notice.waitFor({ timeout: 90_000 });
      assert.match(await notice.textContent(), /is full\. (The scan stopped: make|Make) at least \d+(\.\d)? [KMG]B of room on it/);
      const folder = (await host.call('list_folders', {})).find((f) => f.path === many);
      await until(async () => (await host.call('folder_states', {})).some((f) => f.id === folder.id && f.state === 'error'), 'the folder in its error state');
      const stored = await host.call('count_photos', {});
      assert.ok(stored > 2 && stored < 602, `the scan stopped part way (${stored} photos)`);
      // The sidebar names the folder's state (the folder was added behind the
      // page's back, so the page is loaded again; the notice stays).
      await page.reload();
      await page.getByRole('alert').filter({ hasText: FULL }).first().waitFor();
      await page.getByRole('navigation', { name: 'Filters' }).getByRole('button', { name: 'Folders' }).click();
      await page.getByText('Scan stopped', { exact: true }).waitFor({ timeout: 35_000 });
      await page.screenshot({ path: artefact('full-disk-scan.png') });

      // The Processing panel gives the same sentence as the scan's problem.
      const pill = page.getByRole('button', { name: 'Processing' });
      await pill.waitFor();
      await pill.click();
      const panel = page.getByRole('dialog', { name: 'Processing' });
      // (The scan's line is shortened in the middle; its title holds the whole sentence.)
      const why = panel.locator(`[title^="Problem: ${FULL}"]`).first();
      await why.waitFor();
      assert.match(await why.getAttribute('title'), / at least \d+(\.\d)? [KMG]B of room on it/);
      await page.screenshot({ path: artefact('full-disk-scan-processing.png') });
      await panel.getByRole('button', { name: 'Close', exact: true }).last().click();

      // Room made: the notice goes, and a scan again takes in the rest and clears the folder's state.
      rmSync(filler(work));
      await until(async () => (await host.call('current_notices', {})).length === 0, 'the notice to go once room is made', 30_000);
      await host.call('scan_folders', { paths: [many] });
      await until(async () => (await host.call('count_photos', {})) === 602, 'every photo once room is made', 180_000);
      await until(async () => (await host.call('folder_states', {})).every((f) => f.state === 'ok'), 'the folder ok again');
    },
  },
  {
    name: 'a sync into a drive that fills up stops and says the drive is full, leaving no cut copy',
    models: false,
    setup({ work }) {
      // Four 1 MB photos for a sync drive of 2.5 MB.
      const dir = path.join(work, 'phone');
      for (const name of writeJpegs(dir, 4)) appendFileSync(path.join(dir, name), Buffer.alloc(1 << 20, name));
      const cannot = mountSmall(path.join(work, 'family'), '2560k');
      return cannot ? { skip: cannot } : undefined;
    },
    teardown({ work }) {
      execFileSync('umount', ['-l', path.join(work, 'family')]);
    },
    async run({ page, host, work, artefact }) {
      const family = path.join(work, 'family');
      const phone = path.join(work, 'phone');
      await host.call('scan_folders', { paths: [family, phone] });
      await until(async () => (await host.call('count_photos', {})) === 4, 'the four photos in the library');
      await host.call('set_master_folder', { path: family });
      await host.call('set_sync_subfolder', { name: 'vexlo_sync' });
      const folder = (await host.call('list_folders', {})).find((f) => f.path === phone);
      await host.call('set_folder_feeds', { id: folder.id, feeds: true });
      // The reminder of new items at start has its own test; here it would cover the Sync page.
      await page.evaluate(() => localStorage.setItem('syncRemind', 'false'));
      await page.reload();
      await page.getByRole('tab', { name: 'Import/Export' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Sync' }).click();
      await page.getByText('4 items are waiting to be synced.').waitFor();
      await page.getByRole('button', { name: 'Sync now' }).click();

      await page.getByText(/^Last sync: 2 synced.*\. Stopped: the sync folder's drive is full\.$/).waitFor({ timeout: 60_000 });
      await page.getByText('2 items are waiting to be synced.').waitFor();
      await page.screenshot({ path: artefact('full-sync-drive.png') });
      const copies = readdirSync(path.join(family, 'vexlo_sync'), { recursive: true }).map(String);
      assert.equal(copies.filter((f) => f.endsWith('.jpg')).length, 2, copies.join(', '));
      assert.deepEqual(copies.filter((f) => f.includes('.vexlo-copy-')), [], 'no part file is left');
    },
  },
  {
    name: 'a zip export onto a drive that fills up fails with the full disk named and leaves neither zip nor part file',
    models: false,
    setup({ work }) {
      const photos = path.join(work, 'photos');
      const names = writeJpegs(photos, 80);
      // Room for the photos' bytes, the check before the start, but not for the zip's own records.
      const bytes = names.reduce((sum, n) => sum + statSync(path.join(photos, n)).size, 0);
      const cannot = mountSmall(path.join(work, 'out'), `${Math.ceil(bytes / 4096) * 4}k`);
      return cannot ? { skip: cannot } : undefined;
    },
    hostArgs: ({ work }) => ['--folder-choice', path.join(work, 'out')],
    teardown({ work }) {
      execFileSync('umount', ['-l', path.join(work, 'out')]);
    },
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === 80, 'the photos in the library');
      await page.reload();
      await page.getByRole('tab', { name: 'Import/Export' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Export' }).click();
      await page.getByText('80 items will be exported').waitFor();
      await page.getByLabel('Export to:').selectOption({ label: 'A zip file' });
      await page.getByRole('button', { name: 'Choose…' }).click();
      const out = path.join(work, 'out');
      await until(async () => (await page.getByLabel('Save in:').inputValue()) === out, 'the chosen folder in Save in');
      await page.getByLabel('File name:').fill('holiday');
      const exportButton = page.getByRole('complementary').getByRole('button', { name: 'Export', exact: true });
      await until(async () => exportButton.isEnabled(), 'Export to be offered');
      await exportButton.click();

      const failed = page.getByRole('dialog', { name: 'Export failed' });
      await failed.waitFor({ timeout: 30_000 });
      await failed.getByText(/^Stopped after \d+ items?\. IMG_\d{5}\.jpg: the disk is full\.$/).waitFor();
      await page.screenshot({ path: artefact('full-export-drive.png') });
      assert.deepEqual(readdirSync(out), [], 'no zip and no part file are left');
    },
  },
];
