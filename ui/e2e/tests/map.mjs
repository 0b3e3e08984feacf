// The map of Browse draws its tiles from a fake tile server, clusters the
// located photos, and its area filter narrows the grid.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { refusingPort, startTileServer, until, writeJpegs } from '../fixtures.mjs';

const PLACES = [[52.5163, 13.3777], [52.5170, 13.3790], [52.5200, 13.4050], [48.8584, 2.2945]];
let tiles = null;
let away = 0;

/** Waits for the Browse tool bar to count this. */
async function shows(page, text) {
  await until(async () => (await page.locator('.browse > .bar > .count').innerText()) === text, `Browse to show ${text}`);
}

export default [
  {
    name: 'the map shows clusters on tiles of the tile server and filters by its area',
    models: false,
    async setup({ work }) {
      const dir = path.join(work, 'photos');
      const names = writeJpegs(dir, PLACES.length + 1);
      PLACES.forEach(([lat, lon], i) => execFileSync('exiftool', ['-q', '-overwrite_original', `-GPSLatitude=${lat}`, '-GPSLatitudeRef=N',
        `-GPSLongitude=${lon}`, '-GPSLongitudeRef=E', '--', path.join(dir, names[i])]));
      tiles = await startTileServer(work);
    },
    hostArgs: () => ['--endpoint', `tiles=${tiles.base}`],
    async run({ page, host, work, artefact }) {
      try {
        await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
        await until(async () => (await host.call('count_photos', {})) === PLACES.length + 1, 'the photos in the library');
        await page.reload();
        await shows(page, '5 items');
        await page.getByRole('group', { name: 'Map' }).getByLabel('Display').check();
        const map = page.getByRole('application', { name: 'Map of the photos' });
        await map.waitFor();
        // Fitted to all four points: Berlin's three are one cluster, Paris a pin of its own.
        await page.locator('.vx-cluster').first().waitFor();
        await until(async () => (await page.locator('.leaflet-tile-loaded').count()) > 0, 'tiles drawn');
        assert.ok(tiles.asked.some((u) => /^\/\d+\/\d+\/\d+\.png$/.test(u)), `tiles asked: ${tiles.asked.join(' ')}`);
        assert.equal(await page.locator('.vx-cluster').first().innerText(), '3');
        assert.equal(await page.locator('.vx-pin').count(), 1);
        // The one photo without a position is named under the map, and one click shows it.
        await page.getByText('Note: 1 item has no map information, so it is missing from this display.').waitFor();
        await page.screenshot({ path: artefact('map-clusters.png') });

        // The cluster zooms in; the area filter then keeps only what is in view.
        await page.locator('.vx-cluster').first().click();
        await page.waitForTimeout(600);
        await page.getByRole('group', { name: 'Map' }).getByLabel('Filter').check();
        await page.getByText('In the map area').first().waitFor();
        // The zoom may still be settling when the filter goes on: the count follows the last area reported.
        await until(async () => /^[1-3] items? in the map area$/.test(await page.locator('.browse > .bar > .count').innerText()), 'the count in the zoomed map area');
        await page.screenshot({ path: artefact('map-filter.png') });

        // Moving the map narrows the grid to the new area and asks for the pins of what it
        // shows, never for every point; with the filter off, choosing a kind fits the points
        // again though the map was moved by hand.
        const asked = { points: 0, pins: 0, areas: 0 };
        page.on('request', (r) => {
          if (/\/ipc\/list_geo_points$/.test(r.url())) asked.points++;
          if (/\/ipc\/map_pins$/.test(r.url())) asked.pins++;
          if (/\/ipc\/count_photos$/.test(r.url()) && JSON.parse(r.postData() ?? '{}').bounds) asked.areas++;
        });
        const box = await map.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width / 2 + 120, box.y + box.height / 2 + 40, { steps: 5 });
        await page.mouse.up();
        await until(async () => asked.areas > 0, 'the moved area counted');
        await page.waitForTimeout(400);
        assert.equal(asked.points, 0);
        assert.ok(asked.pins > 0, 'the moved map asks for its pins');
        await page.getByRole('button', { name: 'Show everything, not just the map area' }).click();
        await shows(page, '5 items');
        const filters = page.getByRole('navigation', { name: 'Filters' });
        await filters.getByRole('button', { name: 'Media types' }).click();
        await filters.getByRole('button', { name: /^Photos/ }).click();
        // Fitted to all four again: Paris is back in view as a pin of its own.
        await until(async () => (await page.locator('.vx-pin').count()) === 1 && (await page.locator('.vx-cluster').allInnerTexts()).join() === '3',
          'the map fitted to every photo');
        await filters.getByRole('button', { name: /^Photos/ }).click();
        await page.getByRole('button', { name: 'Show them' }).click();
        await shows(page, '1 item');
        await page.getByText('These items have no location, so none can be shown on the map.').waitFor();
      } finally {
        tiles.server.close();
      }
    },
  },
  {
    name: 'without a network the details panel gives the position as text and the map note has a row of its own',
    models: false,
    async setup({ work }) {
      const dir = path.join(work, 'photos');
      const names = writeJpegs(dir, 3);
      const [lat, lon] = PLACES[0];
      execFileSync('exiftool', ['-q', '-overwrite_original', `-GPSLatitude=${lat}`, '-GPSLatitudeRef=N', `-GPSLongitude=${lon}`,
        '-GPSLongitudeRef=E', '--', path.join(dir, names[0])]);
      away = await refusingPort();
    },
    hostArgs: () => ['--endpoint', `tiles=http://127.0.0.1:${away}`, '--endpoint', `geocoder=http://127.0.0.1:${away}`,
      '--endpoint', `wiki=http://127.0.0.1:${away}`],
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === 3, 'the photos in the library');
      await page.reload();
      await shows(page, '3 items');
      await page.locator('.cell[aria-label$="IMG_00000.jpg"]').click();
      const panel = page.locator('.info');
      await panel.getByText('Map unavailable').waitFor();
      // No map box and no marker on nothing: the position is the Location row's text.
      assert.equal(await panel.locator('.leaflet-container').isVisible(), false);
      assert.equal(await panel.getByText('52.5163° N, 13.3777° E').count(), 1);
      assert.doesNotMatch(await page.locator('body').innerText(), /network:|connect to|127\.0\.0\.1/);
      await page.screenshot({ path: artefact('map-offline-details.png') });

      await page.getByRole('group', { name: 'Map' }).getByLabel('Display').check();
      const note = page.getByText('Note: 2 items have no map information, so they are missing from this display.');
      await note.waitFor();
      const heading = page.locator('.scroller .heading').first();
      await heading.waitFor();
      const [n, h] = [await note.boundingBox(), await heading.boundingBox()];
      assert.ok(n.y + n.height <= h.y, `the note (${JSON.stringify(n)}) runs into the day heading (${JSON.stringify(h)})`);
      await page.screenshot({ path: artefact('map-offline.png') });
    },
  },
];
