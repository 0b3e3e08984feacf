// The main road of a new user: the first-run flow adds a folder chosen by
// hand, the grid fills with its thumbnails and a picture opens in the viewer.

import assert from 'node:assert/strict';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

const COUNT = 3;
const photos = (work) => path.join(work, 'photos');

async function dialog(page, label, timeout = 15_000) {
  const d = page.getByRole('dialog', { name: label });
  await d.waitFor({ state: 'visible', timeout });
  return d;
}

/** Every grid picture shown and decoded. */
async function thumbnailsShown(page) {
  return page.locator('.cell img').evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).length);
}

export default [
  {
    name: 'a new user adds a folder of photos and opens one in the viewer',
    setup: ({ work }) => writeJpegs(photos(work), COUNT),
    hostArgs: ({ work }) => ['--folder-choice', photos(work)],
    async run({ page, host, work, artefact }) {
      for (const label of ['Welcome to Vexlo', 'What Vexlo enables', 'Ask Vexlo']) {
        await (await dialog(page, label)).getByRole('button', { name: 'Next' }).click();
      }
      let d = await dialog(page, 'Welcome to Vexlo');
      await d.getByRole('heading', { name: 'Where are your photos?' }).waitFor();
      await d.getByRole('button', { name: 'Add another folder…' }).click();
      const row = d.getByRole('checkbox', { name: /photos/ });
      await row.waitFor();
      assert.ok(await row.isChecked());
      await d.getByText('chosen by you').waitFor();
      await until(async () => await d.getByRole('button', { name: 'Next' }).isEnabled(), 'Next to be offered');
      await d.getByRole('button', { name: 'Next' }).click();

      d = await dialog(page, 'What Vexlo does with your photos');
      await d.getByRole('button', { name: 'Start' }).click();

      // The work goes on in the background: the user need not wait for the analyses.
      d = await dialog(page, 'Getting to know your photos');
      await d.getByRole('button', { name: 'Close' }).click();
      d = await dialog(page, 'Vexlo is still working');
      await d.getByRole('button', { name: 'Close' }).click();
      await d.waitFor({ state: 'detached' });
      const folders = await host.call('list_folders', {});
      assert.deepEqual(folders.map((f) => f.path), [photos(work)]);

      const cells = page.locator('.cell');
      await until(async () => (await cells.count()) === COUNT, `${COUNT} cells in the grid`);
      await until(async () => (await thumbnailsShown(page)) === COUNT, `${COUNT} thumbnails shown`);
      await page.screenshot({ path: artefact('grid.png') });

      await cells.first().dblclick();
      const viewer = page.getByRole('dialog', { name: 'Photo viewer' });
      await viewer.getByText(`1 / ${COUNT}`).waitFor();
      const big = viewer.locator('img').first();
      await until(async () => await big.evaluate((i) => i.complete && i.naturalWidth > 0), 'the picture in the viewer');
      for (const [key, at] of [['ArrowRight', 2], ['ArrowRight', 3], ['ArrowRight', 3], ['ArrowLeft', 2]]) {
        await page.keyboard.press(key);
        await viewer.getByText(`${at} / ${COUNT}`).waitFor();
      }
      assert.equal(await viewer.getByRole('button', { name: 'Next (right arrow)' }).count(), 1);
      await page.keyboard.press('Escape');
      await viewer.waitFor({ state: 'detached' });
      assert.equal(await page.locator('.cell.selected').getAttribute('aria-label'), await cells.nth(1).getAttribute('aria-label'));
    },
  },
  {
    name: 'the first run over 50 photos follows the work to its end and fills the grid behind it',
    setup: ({ work }) => writeJpegs(photos(work), 50),
    hostArgs: ({ work }) => ['--folder-choice', photos(work)],
    async run({ page, artefact }) {
      for (const label of ['Welcome to Vexlo', 'What Vexlo enables', 'Ask Vexlo']) {
        await (await dialog(page, label)).getByRole('button', { name: 'Next' }).click();
      }
      let d = await dialog(page, 'Welcome to Vexlo');
      await d.getByRole('button', { name: 'Add another folder…' }).click();
      await until(async () => await d.getByRole('button', { name: 'Next' }).isEnabled(), 'Next to be offered');
      await d.getByRole('button', { name: 'Next' }).click();
      await (await dialog(page, 'What Vexlo does with your photos')).getByRole('button', { name: 'Start' }).click();
      await dialog(page, 'Getting to know your photos');
      await page.screenshot({ path: artefact('first-run-working.png') });

      // Nobody presses Close: the step follows the work to the summary.
      // The summary waits for every photo's analysis, which a busy machine slows down.
      d = await dialog(page, 'All set — 50 items found', 120_000);
      await d.getByText(/^50 photos and 0 videos, in 1 folder\./).waitFor();
      const count = page.locator('.main').getByText('50 items', { exact: true });
      await until(async () => (await count.count()) >= 1, 'the grid behind the summary to hold 50 items');
      await page.screenshot({ path: artefact('first-run-all-set.png') });
      await d.getByRole('button', { name: 'Start browsing' }).click();
      await d.waitFor({ state: 'detached' });
      await until(async () => (await thumbnailsShown(page)) > 0, 'thumbnails in the grid');
    },
  },
  {
    name: 'the runner sees a blocked load as a Content Security Policy violation',
    expectProblem: /Content Security Policy/,
    async run({ page }) {
      await page.evaluate(() => {
        const img = document.createElement('img');
        img.src = 'http://192.0.2.1/blocked.png';
        document.body.append(img);
      });
      await page.waitForTimeout(500);
    },
  },
];
