// The Photomosaic tool: the photo chosen in Browse is rebuilt from the
// filtered photos; a draft follows a change of the settings, and a build
// shows its progress, then the finished picture to zoom in on.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { until, writeColourJpegs } from '../fixtures.mjs';

const COLOURS = ['#d03030', '#30a040', '#3050d0', '#e0c020', '#808080', '#202020', '#f0f0f0', '#a050c0'];

export default [
  {
    name: 'a mosaic draft follows a change of the settings, and a build shows its progress and the finished picture',
    setup: ({ work }) => mkdirSync(path.join(work, 'home', 'Pictures'), { recursive: true }),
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

      // A mosaic has no original: no place beside it and no date to keep; the Pictures folder is offered.
      await page.getByRole('button', { name: 'Save' }).click();
      const save = page.getByRole('dialog', { name: 'Save the mosaic' });
      assert.match(await save.getByRole('textbox').first().inputValue(), /^mosaic_\d{4}-\d{2}-\d{2}$/);
      assert.equal(await save.getByText('Beside the original').count(), 0);
      assert.equal(await save.getByText('Keep the original date').count(), 0);
      assert.ok(await save.getByLabel('Pictures').isChecked());
      await save.getByText(path.join(work, 'home', 'Pictures')).waitFor();
      await save.getByText('That folder is not in your library, so the picture is saved but not added to it.').waitFor();
      await page.screenshot({ path: artefact('mosaic-save-dialog.png') });
      const name = await save.getByRole('textbox').first().inputValue();
      await save.getByRole('button', { name: 'Save' }).click();
      await save.waitFor({ state: 'detached' });
      await status.getByText('Saved.', { exact: true }).waitFor();
      assert.ok(existsSync(path.join(work, 'home', 'Pictures', `${name}.jpg`)), 'the mosaic is in the Pictures folder');

      // A change after the build makes the picture out of date once its draft arrives.
      await page.getByLabel('No repeats within (tiles)').fill('3');
      await page.getByRole('button', { name: 'Quick draft' }).click();
      await status.getByText('The settings have changed since the picture was built: build it again to save.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Save' }).getAttribute('title'), 'Build again first: the settings have changed since the picture was built');
    },
  },
  {
    name: 'a mosaic build started before the tool opened is shown and followed until its picture is there',
    async run({ page, host, work, artefact }) {
      const dir = path.join(work, 'photos');
      writeColourJpegs(dir, COLOURS, 'TILE_');
      await host.call('scan_folders', { paths: [dir] });
      await until(async () => (await host.call('count_photos', {})) === COLOURS.length, 'the photos in the library');
      const ids = await host.call('list_filtered_ids', { order: 'newest' });
      await host.call('pick_many', { ids });
      await host.call('mosaic_index', { source: { which: 'picked' } });
      // Small tiles on a big page: the build runs long enough to be seen.
      const args = {
        source: { which: 'picked' }, target: ids[0], focus_x: 0.5, focus_y: 0.5, zoom: 1, paper_w_mm: 841, paper_h_mm: 1189,
        dpi: 150, tile_mm: 3, gap: 1, blend: 0,
      };
      // Create opens on the Photomosaic, so the tool starts with the tab.
      await page.evaluate(() => localStorage.setItem('tools.tool.create', JSON.stringify('mosaic')));
      await page.reload();
      await page.getByRole('tab', { name: 'Create' }).waitFor();
      // Started by someone else while this window shows Browse.
      const building = host.call('mosaic_build', { args });
      await until(async () => (await host.call('mosaic_status', {})).phase === 'build', 'the build under way');
      // The tool opens with the tab, and its job dialog covers the page.
      await page.getByRole('tab', { name: 'Create' }).click();
      const dialog = page.getByRole('dialog', { name: 'Building the picture' });
      await dialog.waitFor();
      await page.screenshot({ path: artefact('mosaic-building-elsewhere.png') });
      const built = await building;
      await dialog.waitFor({ state: 'detached', timeout: 60_000 });
      await page.getByText(`Final · ${built.width.toLocaleString('en-US')} × ${built.height.toLocaleString('en-US')} px`, { exact: false }).waitFor();
      await page.getByRole('application', { name: 'The finished mosaic' }).waitFor();
      assert.equal(await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Photomosaic' }).getAttribute('aria-current'), 'page');
    },
  },
];
