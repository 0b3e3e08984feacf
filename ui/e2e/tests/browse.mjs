// Browsing a library: the virtual grid, picking and the viewer.

import assert from 'node:assert/strict';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

const COUNT = 1500;

async function scanned({ host, work, page }) {
  const dir = path.join(work, 'photos');
  await host.call('scan_folders', { paths: [dir] });
  await until(async () => (await host.call('count_photos', {})) === COUNT, `${COUNT} photos in the library`);
  await page.reload();
  await page.getByText(`${COUNT.toLocaleString('en-US')} items`).first().waitFor({ timeout: 20_000 });
}

export default [
  {
    name: 'the grid keeps a few hundred cells in the page however large the library',
    // Large libraries: analysing them would only hold up the scan these wait for.
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), COUNT),
    async run(t) {
      await scanned(t);
      const { page } = t;
      const cells = page.locator('.cell');
      await cells.first().waitFor();
      assert.ok((await cells.count()) < 300, `${await cells.count()} cells in the page`);
      // A cell says "Loading" until its page of items arrives.
      const label = async () => (await cells.first().getAttribute('aria-label')) ?? '';
      await until(async () => /IMG_\d{5}\.jpg$/.test(await label()), 'the first page of items');
      const first = await label();
      await page.locator('.scroller').evaluate((e) => (e.scrollTop = e.scrollHeight));
      await until(async () => (await cells.first().getAttribute('aria-label')) !== first, 'the cells of the end');
      assert.ok((await cells.count()) < 300);
      // Every cell of the last rows gets its item once its page arrives.
      await until(async () => (await page.locator('.cell.empty').count()) === 0, 'the last page of items');
    },
  },
  {
    name: 'picking a photo marks it and opening it shows the viewer with its neighbours',
    // Large libraries: analysing them would only hold up the scan these wait for.
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), COUNT),
    async run(t) {
      await scanned(t);
      const { page, host } = t;
      const cell = page.locator('.cell').first();
      await cell.hover();
      await cell.locator('.pick[title="Pick"]').click();
      await cell.locator('.pick[title="Take off Picked"]').waitFor();
      await page.getByText('Picked ★ 1').waitFor();
      await until(async () => (await host.call('pick_ids', {})).length === 1, 'the pick to reach the library');

      await cell.dblclick();
      const viewer = page.getByRole('dialog', { name: 'Photo viewer' });
      await viewer.waitFor();
      await viewer.getByText(`1 / ${COUNT.toLocaleString('en-US')}`).waitFor();
      assert.equal(await viewer.getByRole('button', { name: 'Previous (left arrow)' }).count(), 0);
      await page.keyboard.press('ArrowRight');
      await viewer.getByText(`2 / ${COUNT.toLocaleString('en-US')}`).waitFor();
      await page.keyboard.press('Escape');
      await viewer.waitFor({ state: 'detached' });
      // Closing leaves the last item shown selected in the grid.
      await page.locator('.cell.selected').waitFor();
    },
  },
];
