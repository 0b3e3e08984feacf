// Settings, Trips: home guessed from the photos' positions and confirmed on
// the map, and the trip distances typed in the user's unit.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

let tiles = null;

function startTiles(png) {
  const server = http.createServer((req, res) => {
    if (/^\/\d+\/\d+\/\d+\.png$/.test(req.url ?? '')) res.writeHead(200, { 'Content-Type': 'image/png' }).end(png);
    else res.writeHead(404).end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` })));
}

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('trips')));

export default [
  {
    name: 'trips settings confirm the guessed home on the map and keep distances typed in the user unit',
    models: false,
    async setup({ work }) {
      const dir = path.join(work, 'photos');
      for (const name of writeJpegs(dir, 2)) {
        execFileSync('exiftool', ['-q', '-overwrite_original', '-GPSLatitude=52.52', '-GPSLatitudeRef=N', '-GPSLongitude=13.40',
          '-GPSLongitudeRef=E', '--', path.join(dir, name)]);
      }
      const tile = path.join(work, 'tile.png');
      execFileSync('convert', ['-size', '256x256', 'xc:#cfe8cf', tile]);
      tiles = await startTiles(readFileSync(tile));
    },
    hostArgs: () => ['--endpoint', `tiles=${tiles.base}`],
    async run({ page, host, work, artefact }) {
      try {
        await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
        await until(async () => (await host.call('count_photos', {})) === 2, 'the two photos');
        await page.reload();
        await page.getByRole('tab', { name: 'Settings' }).click();
        await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Trips' }).click();
        await page.getByText(/^Vexlo guesses home is where most of your photos were taken/).waitFor();
        await until(async () => (await page.locator('.leaflet-tile-loaded').count()) > 0, 'tiles drawn');
        await page.getByText(/^\d+\.\d{4}° N, \d+\.\d{4}° E$/).waitFor();
        await page.screenshot({ path: artefact('settings-trips-guess.png') });

        await page.getByRole('button', { name: 'This is home' }).click();
        await page.getByText('Home is set.').waitFor();
        const home = (await stored(page)).home;
        assert.ok(Math.abs(home.lat - 52.52) < 0.5 && Math.abs(home.lon - 13.4) < 0.5, `home at ${JSON.stringify(home)}`);
        assert.equal((await stored(page)).confirmed, true);

        // A click elsewhere offers the change, and keeping the home puts it back.
        const map = page.getByLabel('Map: click to set where home is');
        const box = await map.boundingBox();
        await page.mouse.click(box.x + box.width * 0.2, box.y + box.height * 0.3);
        await page.getByRole('button', { name: 'Use this as home' }).waitFor();
        await page.screenshot({ path: artefact('settings-trips-change.png') });
        await page.getByRole('button', { name: 'Keep current home' }).click();
        await page.getByText('Home is set.').waitFor();
        assert.deepEqual((await stored(page)).home, home);

        // Distances are typed in the unit of the user's region and kept in kilometres.
        const away = page.getByLabel(/^Distance from home that counts as away/);
        const miles = /\(miles\)/.test(await page.locator('label', { has: away }).innerText());
        await away.fill('10');
        await away.press('Tab');
        assert.ok(Math.abs((await stored(page)).radiusKm - (miles ? 16.09344 : 10)) < 1e-9);
        assert.equal(await away.inputValue(), '10');
        await away.fill('0');
        await away.press('Tab');
        assert.equal((await stored(page)).radiusKm, 50);
        assert.equal(await away.inputValue(), miles ? '31.1' : '50');
        const nights = page.getByLabel('Fewest nights away that make a trip:');
        await nights.fill('0');
        await nights.press('Tab');
        assert.equal((await stored(page)).minNights, 0);
        await page.screenshot({ path: artefact('settings-trips.png') });
      } finally {
        tiles.server.close();
      }
    },
  },
];
