// Choosing a trip draws its route on the map: a great-circle line from stop
// to stop with an arrow on each leg, and flags at the start and the finish.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startTileServer, until, writeJpegs } from '../fixtures.mjs';

// Three days away from a home in Vienna: two in Paris, then one in London.
const SHOTS = [
  ['2024:03:05 10:00:00', 48.8584, 2.2945],
  ['2024:03:06 11:00:00', 48.8606, 2.3376],
  ['2024:03:07 12:00:00', 51.5007, -0.1246],
];
const HOME = { home: { lat: 48.2, lon: 16.37 }, confirmed: true, radiusKm: 50, minNights: 1, stopKm: 25 };
let tiles = null;

export default [
  {
    name: 'a chosen trip shows its route on the map with a start and a finish flag',
    models: false,
    async setup({ work }) {
      const dir = path.join(work, 'photos');
      const names = writeJpegs(dir, SHOTS.length);
      SHOTS.forEach(([when, lat, lon], i) => execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${when}`,
        `-GPSLatitude=${lat}`, '-GPSLatitudeRef=N', `-GPSLongitude=${Math.abs(lon)}`, `-GPSLongitudeRef=${lon < 0 ? 'W' : 'E'}`,
        '--', path.join(dir, names[i])]));
      tiles = await startTileServer(work);
    },
    hostArgs: () => ['--endpoint', `tiles=${tiles.base}`],
    async run({ page, host, work, artefact }) {
      try {
        await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
        await until(async () => (await host.call('count_photos', {})) === SHOTS.length, 'the photos in the library');
        await page.evaluate((v) => {
          localStorage.setItem('trips', JSON.stringify(v));
          localStorage.setItem('browseMap', 'true');
        }, HOME);
        await page.reload();
        const filters = page.getByRole('navigation', { name: 'Filters' });
        await filters.getByRole('button', { name: 'Trips' }).click();
        await filters.getByRole('button', { name: '2024' }).waitFor();
        await filters.getByRole('button', { name: /^Mar 5–7/ }).click();

        const map = page.getByRole('application', { name: 'Map of the photos' });
        await map.locator('.leaflet-overlay-pane path').first().waitFor();
        assert.equal(await map.locator('.leaflet-overlay-pane path').count(), 1, 'one leg, Paris to London');
        assert.equal(await page.locator('.vx-arrow').count(), 1);
        assert.equal(await page.locator('.vx-flag').count(), 2);
        assert.equal(await map.locator('.leaflet-overlay-pane path').getAttribute('stroke'), '#2e9d4a');
        await page.locator('.vx-flag').first().hover();
        await page.getByText(/^Start · Mar 5–6$/).waitFor();
        await page.screenshot({ path: artefact('map-trip-route.png') });

        // Choosing the trip again clears it, and its route goes.
        await filters.getByRole('button', { name: /^Mar 5–7/ }).click();
        await until(async () => (await page.locator('.vx-flag').count()) === 0, 'the route cleared');
      } finally {
        tiles.server.close();
      }
    },
  },
];
