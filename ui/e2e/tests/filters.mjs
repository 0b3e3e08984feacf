// The filter sidebar: the date tree narrows the grid, chips show and clear
// what is chosen, and a filtered view that is empty says why.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

const DATES = ['2024:03:05 09:00:00', '2024:03:05 17:30:00', '2024:03:09 12:00:00', '2023:07:01 08:00:00'];

/** Waits for the Browse tool bar to count this. */
async function shows(page, text) {
  await until(async () => (await page.locator('.browse > .bar > .count').innerText()) === text, `Browse to show ${text}`);
}

export default [
  {
    name: 'the date tree filters the grid to one day and the chips clear it',
    models: false,
    async setup({ work }) {
      const dir = path.join(work, 'photos');
      const names = writeJpegs(dir, DATES.length + 1);
      DATES.forEach((d, i) => execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${d}`, '--', path.join(dir, names[i])]));
    },
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === DATES.length + 1, 'the photos in the library');
      // The last photo has no date inside: without the file's date it is undated.
      const rules = await host.call('get_date_rules', {});
      await host.call('set_date_rules', { rules: { ...rules, file_when_none: false } });
      await page.reload();
      const filters = page.getByRole('navigation', { name: 'Filters' });
      await shows(page, '5 items');
      await filters.getByRole('button', { name: 'When' }).click();
      await filters.getByRole('button', { name: /^2024/ }).click();
      await shows(page, '3 items');
      await filters.getByRole('button', { name: 'Mar', exact: true }).click();
      await filters.getByRole('button', { name: 'Tue 5 March 2024' }).click();
      await shows(page, '2 items');
      await page.getByText('Showing only 5 March 2024').waitFor();
      await page.screenshot({ path: artefact('filters-day.png') });

      // Two filters: "Clear all" takes both away.
      await filters.getByRole('button', { name: 'Media types' }).click();
      await filters.getByRole('button', { name: /^Videos/ }).click();
      await shows(page, '0 videos');
      await page.getByText('No photos or videos from this period here.').waitFor();
      await page.getByRole('button', { name: 'Clear all' }).click();
      await shows(page, '5 items');

      // The undated photo is reached through "No date".
      await filters.getByRole('button', { name: 'Missing data' }).click();
      await filters.getByRole('button', { name: /^No date/ }).click();
      await shows(page, '1 item');
      await page.getByText('Showing only items without a date').waitFor();
      await page.getByRole('button', { name: 'Show all dates' }).click();
      await shows(page, '5 items');
      assert.equal(await page.getByText('Showing only').count(), 0);
    },
  },
];
