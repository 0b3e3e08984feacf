// With a sync folder set, the sidebar's Sync section shows what is new and
// what is private, and the information panel's Private switch keeps a photo
// out of the sync folder.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

const shows = (page, text) =>
  until(async () => (await page.locator('.browse > .bar > .count').innerText()) === text, `Browse to show ${text}`);

export default [
  {
    name: 'the Sync section filters the new and the private items, and the Private switch moves a photo between them',
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), 3),
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === 3, 'the photos in the library');
      const filters = page.getByRole('navigation', { name: 'Filters' });

      // No sync folder: no Sync section.
      await page.reload();
      await shows(page, '3 items');
      assert.equal(await filters.getByRole('button', { name: 'Sync', exact: true }).count(), 0);

      const sync = path.join(work, 'sync');
      mkdirSync(sync);
      await host.call('set_master_folder', { path: sync });
      const [folder] = await host.call('list_folders', {});
      await host.call('set_folder_feeds', { id: folder.id, feeds: true });
      const counts = await host.call('share_counts', {});
      // The start-up reminder would cover the panel mid-way; it has its own test.
      await page.evaluate(() => localStorage.setItem('syncRemind', 'false'));
      await page.reload();
      await shows(page, '3 items');
      await filters.getByRole('button', { name: 'Sync', exact: true }).click();
      const fresh = filters.getByRole('button', { name: /^New, not yet synced/ });
      await fresh.waitFor();
      assert.match(await fresh.innerText(), new RegExp(`${counts.unsynced}$`));
      assert.equal(await filters.getByRole('button', { name: /^Private/ }).count(), 0, 'no Private row while nothing is private');

      // The first photo made private in the information panel.
      await page.locator('.cell').first().click();
      const privateBox = page.getByRole('checkbox', { name: 'Private' });
      await privateBox.check();
      await until(async () => (await host.call('share_counts', {})).private === 1, 'one private photo');
      const row = filters.getByRole('button', { name: /^Private/ });
      await row.waitFor();
      await row.click();
      await shows(page, '1 item');
      await page.getByText('Private', { exact: true }).first().waitFor();
      await page.screenshot({ path: artefact('filters-sync-private.png') });

      // Shared again, the photo leaves the private view.
      await page.locator('.cell').first().click();
      // The box waits, unchecked and disabled, until the photo's state is read.
      await until(async () => (await privateBox.isEnabled()) && (await privateBox.isChecked()), 'the Private box to show the private photo');
      await privateBox.uncheck();
      await until(async () => (await host.call('share_counts', {})).private === 0, 'nothing private');
      await shows(page, '0 items');
      await row.click();
      await shows(page, '3 items');
    },
  },
];
