// The Export and Sync tools of Import/Export: an export written as one zip
// file, with the name rules holding Export back; a sync into a library
// folder that shows itself running and then how it went; and the reminder at
// start about items waiting to be synced.

import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { narrowShot, until, walk, writeJpegs } from '../fixtures.mjs';

const BAD_NAME = 'A name cannot have any of these in it: \\ / : * ? " < > |';

async function withPhotos(page, host, paths, n) {
  await host.call('scan_folders', { paths });
  await until(async () => (await host.call('count_photos', {})) === n, `${n} photos in the library`);
  await page.reload();
  await page.getByRole('tab', { name: 'Import/Export' }).click();
}

export default [
  {
    name: 'an export as a zip named holiday calls export_run with the zip path, and the name a:b holds Export back',
    setup: ({ work }) => {
      writeJpegs(path.join(work, 'photos'), 3);
      mkdirSync(path.join(work, 'out'));
      mkdirSync(path.join(work, 'home', 'Documents'), { recursive: true });
    },
    hostArgs: ({ work }) => ['--folder-choice', path.join(work, 'out')],
    async run({ page, host, work, artefact }) {
      const runs = [];
      page.on('request', (r) => {
        if (new URL(r.url()).pathname === '/ipc/export_run') runs.push(r.postDataJSON());
      });
      await withPhotos(page, host, [path.join(work, 'photos')], 3);
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Export' }).click();
      await page.getByRole('heading', { name: 'Export' }).waitFor();
      const exportButton = page.getByRole('complementary').getByRole('button', { name: 'Export', exact: true });
      await page.getByText('3 items will be exported').waitFor();
      assert.equal(await page.getByLabel('Save in:').inputValue(), path.join(work, 'home', 'Documents'));
      await page.getByLabel('Save in:').fill('  ');
      await until(async () => (await exportButton.getAttribute('title')) === 'Choose the folder to save the export in.', 'the blank folder sentence');
      await page.screenshot({ path: artefact('export-form.png') });

      await page.getByLabel('Export to:').selectOption({ label: 'A zip file' });
      await page.getByRole('button', { name: 'Choose…' }).click();
      const out = path.join(work, 'out');
      await until(async () => (await page.getByLabel('Save in:').inputValue()) === out, 'the chosen folder in Save in');
      await page.getByLabel('File name:').fill('a:b');
      await until(async () => (await exportButton.getAttribute('title')) === BAD_NAME, 'the name sentence on Export');
      assert.ok(await exportButton.isDisabled());
      await page.screenshot({ path: artefact('export-bad-name.png') });
      await narrowShot(page, artefact('export-bad-name-narrow.png'));

      await page.getByLabel('File name:').fill('holiday');
      await page.getByText(/^3 items, about [\d.]+ KB\.$/).waitFor();
      await page.getByText(/^[\d.]+ [KMGT]?B free on /).waitFor();
      assert.ok(await exportButton.isEnabled());
      assert.equal(await exportButton.getAttribute('title'), 'Copy the photos and videos out of Vexlo.');
      await exportButton.click();

      const done = page.getByRole('dialog', { name: 'Export complete' });
      await done.waitFor({ timeout: 30_000 });
      const zip = path.join(out, 'holiday.zip');
      assert.equal(runs.length, 1);
      assert.deepEqual(runs[0].to, { kind: 'zip', path: zip });
      assert.equal(runs[0].ids.length, 3);
      await done.getByText(`Exported 3 items (`, { exact: false }).waitFor();
      await done.getByText('Complete', { exact: true }).waitFor();
      assert.equal(await done.getByRole('progressbar').getAttribute('aria-valuenow'), '100');
      assert.ok(await done.getByRole('button', { name: 'Stop' }).isDisabled());
      assert.ok(statSync(zip).size > 0, 'the zip is written');
      await page.screenshot({ path: artefact('export-done.png') });
      await narrowShot(page, artefact('export-done-narrow.png'));
      await done.getByRole('button', { name: 'Show folder' }).click();
      await until(async () => host.output().includes(`[hand-off] reveal ${zip} `), 'the zip handed to the recording opener');

      await done.getByRole('button', { name: 'Done' }).click();
      await done.waitFor({ state: 'detached' });
      // The same name again is a zip that is already there.
      await until(
        async () => (await exportButton.getAttribute('title')) === 'A file with that name is already there. Type another name for the zip file.',
        'the taken zip name',
      );
      assert.equal(readdirSync(out).length, 1);
    },
  },
  {
    name: 'a sync into a library folder shows itself running and then how it went',
    setup: ({ work }) => {
      mkdirSync(path.join(work, 'family'));
      // Big enough files that the copy runs for a moment.
      const dir = path.join(work, 'phone');
      for (const name of writeJpegs(dir, 24)) appendFileSync(path.join(dir, name), Buffer.alloc(8 << 20, name));
    },
    async run({ page, host, work, artefact }) {
      const family = path.join(work, 'family');
      await withPhotos(page, host, [family, path.join(work, 'phone')], 24);
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Sync' }).click();
      await page.getByRole('heading', { name: 'Sync' }).waitFor();
      await page.getByText('Choose a sync folder to turn this on.').waitFor();
      await page.screenshot({ path: artefact('sync-none.png') });

      await page.getByLabel('Sync folder:').selectOption({ label: family });
      await page.getByLabel('Subfolder:').fill('vexlo_sync/ann');
      await page.getByLabel('Subfolder:').press('Enter');
      await page.getByText(`Copies go into ${family}/vexlo_sync/ann. Changing this does not move photos already copied.`).waitFor();
      await page.getByText('Nothing is waiting to be synced.').waitFor();
      const syncNow = page.getByRole('button', { name: 'Sync now' });
      assert.ok(await syncNow.isDisabled());
      assert.equal(await syncNow.getAttribute('title'), 'Nothing is waiting to be synced');

      await page.getByRole('checkbox', { name: path.join(work, 'phone'), exact: true }).check();
      await page.getByText('24 items are waiting to be synced.').waitFor();
      await page.screenshot({ path: artefact('sync-waiting.png') });
      const running = page.getByText('Syncing. The Processing button at the top right shows how far it has got.');
      const seen = running.waitFor({ timeout: 30_000 }).then(() => page.screenshot({ path: artefact('sync-running.png') }));
      await syncNow.click();
      await seen;
      assert.ok(await page.getByRole('button', { name: 'Pause' }).isVisible());

      await page.getByText(/^Last sync: 24 synced/).waitFor({ timeout: 60_000 });
      await page.getByText('Nothing is waiting to be synced.').waitFor();
      assert.ok(await syncNow.isDisabled());
      await page.screenshot({ path: artefact('sync-done.png') });
      await narrowShot(page, artefact('sync-done-narrow.png'));
      const copies = walk(path.join(family, 'vexlo_sync', 'ann')).filter((f) => f.endsWith('.jpg'));
      assert.equal(copies.length, 24);
      assert.ok(existsSync(path.join(work, 'phone', 'IMG_00000.jpg')), 'the originals stay');
    },
  },
  {
    name: 'the reminder at start names what waits, and ticking Do not show this again turns it off in Sync',
    setup: ({ work }) => {
      mkdirSync(path.join(work, 'family'));
      writeJpegs(path.join(work, 'phone'), 2);
    },
    async run({ page, host, work, artefact }) {
      const family = path.join(work, 'family');
      await host.call('scan_folders', { paths: [family, path.join(work, 'phone')] });
      await until(async () => (await host.call('count_photos', {})) === 2, 'the two photos in the library');
      await host.call('set_master_folder', { path: family });
      const phone = (await host.call('list_folders', {})).find((f) => f.path === path.join(work, 'phone'));
      await host.call('set_folder_feeds', { id: phone.id, feeds: true });
      await host.call('set_sync_subfolder', { name: 'vexlo_sync' });
      await page.reload();

      const reminder = page.getByRole('dialog', { name: 'You have new items to sync' });
      await reminder.waitFor({ timeout: 20_000 });
      await reminder.getByText(`2 items are new and not yet synced to ${family}/vexlo_sync. Before syncing, look through them`, { exact: false }).waitFor();
      await reminder.getByText('Sync now syncs all 2 new items.').waitFor();
      await page.screenshot({ path: artefact('sync-reminder.png') });
      await reminder.getByLabel("Don't show this again").check();
      await reminder.getByRole('button', { name: 'Later' }).click();
      await reminder.waitFor({ state: 'detached' });

      await page.getByRole('tab', { name: 'Import/Export' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Sync' }).click();
      await page.getByText('2 items are waiting to be synced.').waitFor();
      assert.equal(await page.getByLabel('Remind me at start about new items').isChecked(), false);
      assert.equal(await page.evaluate(() => localStorage.getItem('syncRemind')), 'false');
    },
  },
];
