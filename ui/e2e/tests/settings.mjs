// Settings and About: the pages a user changes, what they store or send,
// and the list of the software Vexlo is built on.

import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

const library = (work) => path.join(work, 'library');

async function openSettings(page, host, work) {
  await host.call('add_folder', { path: library(work) });
  await page.reload();
  await page.getByRole('tab', { name: 'Settings' }).click();
  return page.getByRole('navigation', { name: 'Settings' });
}

export default [
  {
    name: 'About shows the version, the build and the licence list, which can be searched',
    setup: ({ work }) => mkdirSync(library(work), { recursive: true }),
    async run({ page, host, work, artefact }) {
      const nav = await openSettings(page, host, work);
      await nav.getByRole('button', { name: 'About' }).click();
      await page.getByText(/^Vexlo \d+\.\d+\.\d+$/).waitFor();
      const { commit } = await host.call('build_info', {});
      if (commit) await page.getByText(new RegExp(`^Build ${commit}`)).waitFor();
      await page.screenshot({ path: artefact('settings-about.png') });

      await page.getByRole('button', { name: 'Open-source software in Vexlo…' }).click();
      await page.getByRole('heading', { name: 'Open-source software in Vexlo' }).waitFor();
      await page.getByText(/\d+ entries\./).waitFor();
      const rows = page.locator('.licences .row');
      assert.ok((await rows.count()) >= 20);
      const names = await rows.evaluateAll((els) => els.map((e) => e.firstElementChild.textContent.toLowerCase()));
      assert.deepEqual(names, [...names].sort((a, b) => a.localeCompare(b)), 'sorted by name');
      await page.screenshot({ path: artefact('settings-licences.png') });

      const find = page.getByLabel('Find by name or licence');
      await find.fill('lgpl-3');
      await until(async () => (await rows.count()) === 2, 'the two LGPL-3.0 rows');
      await rows.filter({ hasText: 'libheif' }).click();
      await page.getByText('GNU LESSER GENERAL PUBLIC LICENSE').first().waitFor();
      await page.screenshot({ path: artefact('settings-licence-open.png') });
      await find.fill('no such thing');
      await page.getByText('Nothing matches.').waitFor();
      await page.getByRole('button', { name: '← About' }).click();
      await page.getByRole('button', { name: 'Open-source software in Vexlo…' }).waitFor();
    },
  },
  {
    name: 'the settings pages keep their values, show the OneDrive state and remove a folder',
    setup: ({ work }) => writeJpegs(library(work), 2),
    async run({ page, host, work, artefact }) {
      // An automatic-tag filter is on when Vexlo starts: switching auto tags off clears it.
      await host.call('set_tag_filter', { tag: 'Beach' });
      await host.call('set_master_folder', { path: library(work) });
      const nav = await openSettings(page, host, work);
      const row = page.getByRole('listitem').filter({ hasText: library(work) });
      await row.getByText('2 items').waitFor({ timeout: 30_000 });
      assert.equal(await row.getByText('Sync folder').getAttribute('title'), 'Photos from your other folders are synced into this folder');
      await page.getByLabel('How often network folders are checked:').selectOption({ label: '1 hour' });
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('networkRescan'))), { on: true, minutes: 60 });
      await page.screenshot({ path: artefact('settings-folders.png') });

      await nav.getByRole('button', { name: 'Browsing' }).click();
      const days = page.getByLabel('Days counted as recent:');
      await days.fill('0');
      await days.press('Tab');
      assert.equal(await days.inputValue(), '30');
      assert.equal(await page.evaluate(() => localStorage.getItem('recentDays')), '30');
      await days.fill('7');
      await days.press('Tab');
      assert.equal(await page.evaluate(() => localStorage.getItem('recentDays')), '7');
      // The action bar: Hide becomes a button; entries without their tool yet are marked and cannot be chosen.
      await page.getByRole('checkbox', { name: 'Hide', exact: true }).check();
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('actionBar'))), ['email', 'print', 'tag', 'hide']);
      assert.equal(await page.getByRole('checkbox', { name: /^Fix dates/ }).isDisabled(), true);
      await page.screenshot({ path: artefact('settings-browsing.png') });
      await page.getByRole('button', { name: 'Use the usual buttons' }).click();
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('actionBar'))), ['email', 'print', 'tag']);

      await nav.getByRole('button', { name: 'Viewing' }).click();
      await page.getByLabel('A separate window').check();
      assert.equal(await page.evaluate(() => localStorage.getItem('viewerMode')), '"popout"');

      await nav.getByRole('button', { name: 'Picture analysis' }).click();
      await page.getByText(/^Working on \d+ photos? at a time/).waitFor();
      await page.getByRole('checkbox', { name: /Auto tags/ }).uncheck();
      await until(async () => (await host.call('get_analysis_options', {})).tags === false, 'auto tags off');
      await until(async () => (await host.call('active_filters', {})).tag === null, 'the auto-tag filter cleared');
      await page.getByRole('slider', { name: 'How hard Vexlo works' }).fill('4');
      await page.getByText('Fastest', { exact: true }).first().waitFor();
      await until(async () => (await host.call('get_effort', {})) === 4, 'the effort sent');
      await page.screenshot({ path: artefact('settings-analysis.png') });

      await nav.getByRole('button', { name: 'OneDrive' }).click();
      await page.getByText('Not connected.').waitFor();

      await nav.getByRole('button', { name: 'Photo folders' }).click();
      await row.getByRole('button', { name: 'Remove' }).click();
      const ask = page.getByRole('dialog', { name: 'Remove this folder?' });
      await ask.getByText(`Vexlo will stop showing the photos and videos in ${library(work)}. Your files are not deleted.`).waitFor();
      await ask.getByRole('button', { name: 'Remove' }).click();
      await page.getByText('No folders yet.').waitFor();
      assert.deepEqual(await host.call('list_folders', {}), []);

      // Adding a folder from here is the first run's folder step.
      await page.getByRole('button', { name: 'Add folder…' }).click();
      const add = page.getByRole('dialog');
      await add.getByRole('button', { name: 'Choose a folder…' }).waitFor();
      await page.screenshot({ path: artefact('settings-add-folder.png') });
    },
  },
  {
    name: 'a folder says how many of its items Browse shows, and why they differ',
    setup: ({ work }) => {
      const [first] = writeJpegs(library(work), 3);
      mkdirSync(path.join(library(work), 'copy'));
      copyFileSync(path.join(library(work), first), path.join(library(work), 'copy', first));
    },
    async run({ page, host, work, artefact }) {
      await host.call('add_folder', { path: library(work) });
      await host.call('scan_folders', { paths: [library(work)] });
      await until(async () => (await host.call('duplicate_status', {})).groups === 1, 'the duplicate pair found', 120_000);
      const [one] = await host.call('list_photos', { offset: 0, limit: 1, order: 'newest' });
      await host.call('hide_photos', { ids: [one.id] });
      await page.reload();
      await page.getByRole('tab', { name: 'Settings' }).click();
      const row = page.getByRole('listitem').filter({ hasText: library(work) });
      // Four files, of which one is a copy and one is hidden.
      await row.getByText('4 items · 2 in Browse').waitFor({ timeout: 30_000 });
      await page.getByText('Browse shows one copy of each set of duplicates and leaves out hidden items, so it can count fewer items than the folder holds.').waitFor();
      await page.screenshot({ path: artefact('settings-folder-counts.png') });
    },
  },
  {
    name: 'a debug build lists the Developer page and the measured numbers of the work',
    setup: ({ work }) => mkdirSync(library(work), { recursive: true }),
    async run({ page, host, work, artefact }) {
      // This host is a release build: the page is told otherwise, and the data folder's path, which only a debug build gives.
      await page.route('**/ipc/is_debug_build', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: 'true' }));
      await page.route('**/ipc/data_folder_path', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(path.join(work, 'data')) }));
      const nav = await openSettings(page, host, work);
      await nav.getByRole('button', { name: 'Picture analysis' }).click();
      await page.getByText('Details', { exact: true }).click();
      await page.getByRole('button', { name: 'Reset numbers' }).click();
      await page.getByText('Nothing has been measured yet. The numbers appear while Vexlo works on photos.').waitFor();
      await page.screenshot({ path: artefact('settings-analysis-debug.png') });

      const buttons = await nav.getByRole('button').allInnerTexts();
      assert.equal(buttons.at(-1), 'Developer');
      await nav.getByRole('button', { name: 'Developer' }).click();
      await page.getByText('Debug builds only.').waitFor();
      assert.equal(await page.getByTitle("The data folder's path").innerText(), path.join(work, 'data'));
      await page.getByRole('button', { name: 'Start again from a clean slate…' }).click();
      const ask = page.getByRole('dialog', { name: 'Start again from a clean slate?' });
      await ask.getByRole('button', { name: 'Start again' }).waitFor();
      await page.screenshot({ path: artefact('settings-developer.png') });
      await ask.getByRole('button', { name: 'Cancel' }).click();
      // The real host refuses: the refusal is shown, and nothing is lost.
      await page.getByRole('button', { name: 'Open data folder' }).click();
      await page.getByRole('alert').waitFor();
      assert.equal((await host.call('list_folders', {})).length, 1);
    },
  },
];
