// The Clean up tab: a duplicate pair whose copy goes to the Trash, a burst
// whose other frames are hidden (and brought back), and the rules for
// missing dates with their summary.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { narrowShot, until, writeJpegs } from '../fixtures.mjs';

function stamp(file, date) {
  execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${date}`, '-Model=Burst Cam', '--', file]);
}

/** One library with a duplicate pair, a burst of three, a photo dated 1 January 2000 and one without a date. */
function seed(work) {
  const dir = path.join(work, 'photos');
  const [original] = writeJpegs(dir, 1, 'PAIR_');
  mkdirSync(path.join(dir, 'copy'));
  copyFileSync(path.join(dir, original), path.join(dir, 'copy', original));
  const burst = writeJpegs(path.join(dir, 'burst'), 3, 'SHOT_');
  ['2023:05:01 10:00:00', '2023:05:01 10:00:00', '2023:05:01 10:00:01'].forEach((d, i) => stamp(path.join(dir, 'burst', burst[i]), d));
  const [odd] = writeJpegs(path.join(dir, 'odd'), 1, 'ODD_');
  stamp(path.join(dir, 'odd', odd), '2000:01:01 00:00:00');
  // The fixtures of one call differ from each other only: the plain photo gets a mark of its own.
  const [plain] = writeJpegs(path.join(dir, 'plain'), 1, 'PLAIN_');
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Artist=Plain', '--', path.join(dir, 'plain', plain)]);
}

async function scanned(host, work) {
  await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
  // The copy leaves Browse once the finder has hashed both.
  await until(async () => (await host.call('duplicate_status', {})).groups === 1, 'the duplicate pair found', 120_000);
}

export default [
  {
    name: 'the duplicates tool keeps the chosen copy and moves the other to the Trash',
    setup: ({ work }) => seed(work),
    async run({ page, host, work, artefact }) {
      await scanned(host, work);
      await page.reload();
      await page.getByRole('tab', { name: 'Clean up' }).click();
      const tool = page.locator('.cleanup');
      await tool.getByRole('heading', { name: 'Duplicates' }).waitFor();
      await tool.getByText(/1 set of duplicates · 1 extra file · [\d.]+ K?B could be freed/).waitFor();
      await page.getByText('Whole library.').waitFor();
      const copies = tool.getByRole('radiogroup', { name: 'The copy to keep' }).getByRole('radio');
      // The summary can come before the list of copies: wait for the list itself.
      await until(async () => (await copies.count()) === 2, 'the two copies listed');
      await page.screenshot({ path: artefact('cleanup-duplicates.png') });
      await narrowShot(page, artefact('cleanup-duplicates-narrow.png'));

      // Keeping the copy in the subfolder: Browse shows that one now.
      const [group] = await host.call('duplicate_groups', { withSynced: true });
      const sub = group.photos.find((p) => p.path.includes('/copy/'));
      const other = group.photos.find((p) => p !== sub);
      await tool.locator('label.copy', { hasText: 'copy' }).getByRole('radio').check();
      await until(async () => (await host.call('duplicate_groups', {}))[0]?.keeper === sub.id, 'the copy kept');
      const shown = await host.call('list_photos', { offset: 0, limit: 50, order: 'newest' });
      assert.ok(shown.some((p) => p.id === sub.id) && !shown.some((p) => p.id === other.id), 'Browse shows the kept copy');

      // The cover opens the kept picture alone; right click offers the reduced menu.
      await tool.getByRole('button', { name: `The picture that is kept: ${path.basename(sub.path)}` }).click({ button: 'right' });
      await page.getByRole('menu', { name: 'Photo' }).getByRole('menuitem', { name: 'Open' }).click();
      await page.getByRole('button', { name: 'Close' }).click();

      await tool.getByRole('button', { name: 'Move the other duplicate to the Recycle Bin…' }).click();
      const ask = page.getByRole('dialog', { name: 'Move to the Recycle Bin?' });
      await ask.getByText(/^1 file \([\d.]+ K?B\) will be moved to the Recycle Bin\./).waitFor();
      await page.screenshot({ path: artefact('cleanup-duplicates-confirm.png') });
      await ask.getByRole('button', { name: 'Move to Recycle Bin' }).click();
      await tool.getByText('Every photo and video is a different file.').waitFor();
      await tool.getByText('No duplicates found').waitFor();
      assert.ok(existsSync(path.join(work, 'data', 'Trash', 'files', path.basename(other.path))), 'the copy is in the Trash');
      assert.ok(!existsSync(other.path) && existsSync(sub.path), 'the kept copy stays');
      await page.screenshot({ path: artefact('cleanup-duplicates-done.png') });
    },
  },
  {
    name: 'the bursts tool hides the frames not kept and Ctrl+Z brings them back',
    setup: ({ work }) => seed(work),
    async run({ page, host, work, artefact }) {
      await scanned(host, work);
      await page.reload();
      await page.getByRole('tab', { name: 'Clean up' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Bursts' }).click();
      const tool = page.locator('.cleanup');
      await tool.getByText('1 burst, 3 frames: 2 frames would be hidden.').waitFor();
      const frames = tool.getByRole('radiogroup', { name: 'The frame to keep' });
      await frames.getByRole('radio', { name: 'Keep SHOT_00002.jpg' }).check();
      await page.screenshot({ path: artefact('cleanup-bursts.png') });
      const before = await host.call('count_photos', {});
      await tool.locator('.bar').getByRole('button', { name: 'Hide the others' }).click();
      await tool.getByText('No bursts found.').waitFor();
      const all = await host.call('list_photos', { offset: 0, limit: 50, order: 'newest' });
      assert.equal(all.length, before - 2);
      assert.ok(all.some((p) => p.path.endsWith('SHOT_00002.jpg')), 'the kept frame stays in Browse');

      await page.keyboard.press('Control+z');
      await tool.getByText('1 burst, 3 frames: 2 frames would be hidden.').waitFor();
      assert.equal(await host.call('count_photos', {}), before);
    },
  },
  {
    name: 'the missing-dates rules change the summary and show the undated items in Browse',
    models: false,
    setup: ({ work }) => seed(work),
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) >= 6, 'the photos in the library');
      await page.reload();
      await page.getByRole('tab', { name: 'Clean up' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Missing dates' }).click();
      const tool = page.locator('.cleanup');
      await tool.getByText('1 photo and video has a date that counts as missing.').waitFor();
      await tool.getByText(/photos and videos have no date inside them\./).waitFor();
      await tool.getByText('0 photos and videos are left with no date.').waitFor();
      assert.equal(await tool.getByRole('button', { name: 'Show them in Browse' }).count(), 0);

      // Unticking 1970 keeps the other years in their order.
      await tool.getByRole('checkbox', { name: /^1 January 1970/ }).uncheck();
      await until(async () => JSON.stringify((await host.call('get_date_rules', {})).odd_years) === '[1904,1980,2000]', 'the years kept');

      // A year before the first photograph becomes 1826.
      const year = tool.getByRole('spinbutton');
      await year.fill('1700');
      await year.press('Enter');
      await until(async () => (await host.call('get_date_rules', {})).before_year === 1826, 'the year kept');
      assert.equal(await year.inputValue(), '1826');

      // Without the file's date, the odd photo and the ones without a date are left undated.
      await tool.getByRole('checkbox', { name: "Use the file's date when the date inside counts as missing" }).uncheck();
      await tool.getByRole('checkbox', { name: "Use the file's date when the photo has no date inside it" }).uncheck();
      await tool.getByText(/^\d+ photos and videos are left with no date\./).waitFor();
      await page.screenshot({ path: artefact('cleanup-missing-dates.png') });
      const { undated } = await host.call('date_summary', {});
      assert.ok(undated >= 2);
      await tool.getByRole('button', { name: 'Show them in Browse' }).click();
      await page.getByText('Showing only items without a date').waitFor();
      await until(async () => (await page.locator('.browse > .bar > .count').innerText()) === `${undated} items`, 'Browse to show the undated items');
      await page.screenshot({ path: artefact('cleanup-undated-browse.png') });
    },
  },
];
