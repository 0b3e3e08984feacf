// The Photomosaic tool: the photo chosen in Browse is rebuilt from the
// filtered photos; a draft follows a change of the settings, and a build
// shows its progress, then the finished picture to zoom in on.

import assert from 'node:assert/strict';
import path from 'node:path';
import { until, writeColourJpegs } from '../fixtures.mjs';

const COLOURS = ['#d03030', '#30a040', '#3050d0', '#e0c020', '#808080', '#202020', '#f0f0f0', '#a050c0'];

export default [
  {
    name: 'a mosaic draft follows a change of the settings, and a build shows its progress and the finished picture',
    async run({ page, host, work, artefact }) {
      const dir = path.join(work, 'photos');
      writeColourJpegs(dir, COLOURS, 'TILE_');
      await host.call('scan_folders', { paths: [dir] });
      await until(async () => (await host.call('count_photos', {})) === COLOURS.length, 'the photos in the library');
      await page.reload();
      const cell = page.locator('.cell[aria-label$="TILE_2.jpg"]');
      await cell.waitFor();
      await cell.click();
      await page.getByRole('tab', { name: 'Create' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Photomosaic' }).click();

      const chooser = page.getByRole('group', { name: 'Tiles from:' });
      await chooser.getByRole('button', { name: `Filtered (${COLOURS.length})` }).waitFor();
      await page.getByText('Press Quick draft to see a draft.').waitFor();
      await page.screenshot({ path: artefact('mosaic-start.png') });

      await page.getByRole('button', { name: 'Quick draft' }).click();
      const draft = page.getByRole('img', { name: 'A quick draft of the mosaic' });
      await draft.waitFor();
      const status = page.getByRole('status');
      await status.getByText(`from ${COLOURS.length} photos.`, { exact: false }).waitFor();
      const summary = page.locator('.summary');
      const first = await summary.innerText();
      assert.match(first, /^Quick draft · [\d,]+ tiles \(\d+ × \d+\)$/);
      const firstSrc = await draft.getAttribute('src');

      // Bigger tiles: a new draft arrives by itself.
      await page.getByLabel('Size (mm)').fill('40');
      await until(async () => (await summary.innerText()) !== first, 'a new draft after the change');
      assert.notEqual(await draft.getAttribute('src'), firstSrc);
      await until(async () => JSON.parse((await host.call('get_mosaic', {})) ?? '{}').tileMm === 40, 'the tile size kept');
      await page.screenshot({ path: artefact('mosaic-draft.png') });

      // The job dialog's lines are recorded as they change: the build may be quick.
      await page.evaluate(() => {
        window.__jobLines = [];
        new MutationObserver(() => {
          const line = document.querySelector('.job-line')?.textContent;
          if (line && window.__jobLines.at(-1) !== line) window.__jobLines.push(line);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.getByRole('button', { name: 'Final' }).click();
      await until(async () => /^Final · /.test(await summary.innerText()), 'the finished picture', 120_000);
      const lines = await page.evaluate(() => window.__jobLines);
      assert.ok(lines.some((l) => /^Placing photos: \d+ of \d+$/.test(l)), `the build's progress was shown: ${lines.join(' | ')}`);
      assert.doesNotMatch(await summary.innerText(), /out of date/);
      const map = page.getByRole('application', { name: 'The finished mosaic' });
      await map.waitFor();
      await until(async () => (await map.locator('img.leaflet-tile-loaded').count()) > 0, 'tiles of the finished picture');
      assert.ok(await page.getByRole('button', { name: 'Save' }).isEnabled(), 'the current picture can be saved');
      await page.screenshot({ path: artefact('mosaic-final.png') });

      // A change after the build makes the picture out of date once its draft arrives.
      await page.getByLabel('No repeats within (tiles)').fill('3');
      await page.getByRole('button', { name: 'Quick draft' }).click();
      await status.getByText('The settings have changed since the picture was built: build it again to save.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Save' }).getAttribute('title'), 'Build again first: the settings have changed since the picture was built');
    },
  },
];
