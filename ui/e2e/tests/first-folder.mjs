// The main road of a new user: the first-run flow adds a folder chosen by
// hand, the grid fills with its thumbnails and a picture opens in the viewer.

import assert from 'node:assert/strict';
import path from 'node:path';
import { until, writeJpegs, writeMixedLibrary } from '../fixtures.mjs';

const COUNT = 3;
const photos = (work) => path.join(work, 'photos');
// A folder whose name ends in a number, as cameras and phones name them.
const camera = (work) => path.join(work, 'Camera 2024');

async function dialog(page, label, timeout = 15_000) {
  const d = page.getByRole('dialog', { name: label });
  await d.waitFor({ state: 'visible', timeout });
  return d;
}

/** Through the introduction to the folder chosen by hand, then Start. */
async function startWithChosenFolder(page) {
  for (const label of ['Welcome to Vexlo', 'What Vexlo enables', 'Ask Vexlo']) {
    await (await dialog(page, label)).getByRole('button', { name: 'Next' }).click();
  }
  const d = await dialog(page, 'Welcome to Vexlo');
  await d.getByRole('button', { name: 'Add another folder…' }).click();
  await until(async () => await d.getByRole('button', { name: 'Next' }).isEnabled(), 'Next to be offered');
  await d.getByRole('button', { name: 'Next' }).click();
  await (await dialog(page, 'What Vexlo does with your photos')).getByRole('button', { name: 'Start' }).click();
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
      await startWithChosenFolder(page);
      await dialog(page, 'Getting to know your photos');
      await page.screenshot({ path: artefact('first-run-working.png') });

      // Nobody presses Close: the step follows the work to the summary.
      // The summary waits for every photo's analysis, which a busy machine slows down.
      const d = await dialog(page, 'All set — 50 items found', 120_000);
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
    name: 'without a network the first run reaches its summary soon after the files are read and says what waits for it',
    models: 'offline',
    setup: ({ work }) => writeMixedLibrary(camera(work), 8, 1),
    hostArgs: ({ work }) => ['--folder-choice', camera(work)],
    async run({ page, host, artefact }) {
      await startWithChosenFolder(page);
      await dialog(page, 'Getting to know your photos');
      await until(async () => (await host.call('count_photos', {})) === 9, 'every file read', 60_000);
      const read = Date.now();
      const d = await dialog(page, 'All set — 9 items found', 20_000);
      const took = Date.now() - read;
      assert.ok(took <= 10_000, `the summary came ${took} ms after the files were read`);
      await d.getByText(/^8 photos and 1 video, in 1 folder\./).waitFor();
      // The folder is shown as a folder, with its count beside it.
      await d.getByRole('row', { name: /Camera 2024.*9 items/ }).waitFor();
      const models = d.getByRole('region', { name: 'Picture analysis' });
      for (const what of ['Search and Auto tags', 'Faces']) {
        assert.match(await models.getByRole('row', { name: new RegExp(`^${what}`) }).innerText(), /Waiting for a network connection/);
      }
      assert.doesNotMatch(await page.locator('body').innerText(), /download failed|connect to|127\.0\.0\.1/i);
      await page.screenshot({ path: artefact('first-run-offline-1280.png') });
      await page.setViewportSize({ width: 700, height: 500 });
      await page.screenshot({ path: artefact('first-run-offline-700.png') });
      await page.setViewportSize({ width: 1200, height: 800 });

      // Browse behind it; the Processing panel and People say the same in a sentence.
      await d.getByRole('button', { name: 'Start browsing' }).click();
      await page.getByRole('button', { name: 'Processing' }).click();
      const panel = page.getByRole('dialog', { name: 'Processing' });
      await panel.getByText('No network connection: Vexlo downloads the models for finding faces once it is online.').waitFor();
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
      await page.getByRole('tab', { name: 'People' }).click();
      await page.getByText('No network connection: Vexlo downloads the models for finding faces once it is online.').waitFor();
      assert.doesNotMatch(await page.locator('body').innerText(), /download failed|connect to|127\.0\.0\.1/i);
    },
  },
  {
    name: 'the first run over photos and videos follows the work to its summary without a page error',
    setup: ({ work }) => writeMixedLibrary(camera(work), 10, 2),
    hostArgs: ({ work }) => ['--folder-choice', camera(work)],
    async run({ page, artefact }) {
      await startWithChosenFolder(page);
      const progress = await dialog(page, 'Getting to know your photos');
      await until(async () => (await progress.locator('.strip img').count()) > 0 || (await page.getByText(/All set/).count()) > 0, 'the latest items shown');
      await page.screenshot({ path: artefact('first-run-progress.png') });
      const d = await dialog(page, 'All set — 12 items found', 120_000);
      await d.getByText(/^10 photos and 2 videos, in 1 folder\./).waitFor();
      const models = d.getByRole('region', { name: 'Picture analysis' });
      // The summary does not wait for the models' download; its rows follow
      // the analyses until they are done.
      for (const what of ['Search and Auto tags', 'Faces']) {
        const row = models.getByRole('row', { name: new RegExp(`^${what}`) });
        await until(async () => /Done/.test(await row.innerText()), `${what} done`, 60_000);
      }
      await page.screenshot({ path: artefact('first-run-summary.png') });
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
