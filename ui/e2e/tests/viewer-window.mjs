// The separate viewer window and the main window, talking over the event bus.

import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

const COUNT = 30;

export default [
  {
    name: 'the viewer window follows the selection and moves it back',
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), COUNT),
    async run({ page, host, work }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === COUNT, 'the photos in the library');
      await page.reload();
      const cells = page.locator('.cell');
      await cells.nth(5).waitFor();

      const other = await page.context().newPage();
      await other.goto(`${host.url}/index.html?viewer=1`);
      await other.getByText('Waiting for a photo…').waitFor();

      await cells.first().dblclick();
      await page.getByRole('button', { name: 'Pop out' }).click();
      const shown = other.getByRole('dialog', { name: 'Photo viewer' });
      await shown.getByText(`1 / ${COUNT}`).waitFor();

      // Selecting in the main window moves the viewer window along.
      await cells.nth(2).click();
      await shown.getByText(`3 / ${COUNT}`).waitFor();

      // Moving in the viewer window moves the main window's selection.
      await other.bringToFront();
      await other.keyboard.press('ArrowRight');
      await shown.getByText(`4 / ${COUNT}`).waitFor();
      await until(async () => (await page.locator('.cell.selected').getAttribute('aria-label')) === (await cells.nth(3).getAttribute('aria-label')), 'the selection to follow');

      // Without "Follow my selection" the viewer window stays where it is.
      await other.getByRole('checkbox', { name: 'Follow my selection' }).uncheck();
      await cells.nth(7).click();
      await page.waitForTimeout(500);
      await shown.getByText(`4 / ${COUNT}`).waitFor();
      await other.close();
    },
  },
];
