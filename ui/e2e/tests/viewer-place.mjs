// The viewer names where a located photo was taken, from the geocoder and the
// landmark search (fakes on 127.0.0.1), and keeps the answer.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

let outside = null;

// The geocoder, the landmark search and map tiles (for the details panel's map) in one small server.
function startOutside(tile) {
  const asked = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://fake');
    asked.push(url.pathname);
    res.setHeader('Content-Type', 'application/json');
    if (url.pathname === '/reverse') {
      res.end(JSON.stringify({ address: { road: 'Pariser Platz', city: 'Berlin', state: 'Berlin', country: 'Germany' } }));
    } else if (/^\/tiles\/\d+\/\d+\/\d+\.png$/.test(url.pathname)) {
      res.setHeader('Content-Type', 'image/png');
      res.end(tile);
      return;
    } else if (url.pathname.endsWith('/w/api.php')) {
      res.end(JSON.stringify({ query: { geosearch: [{ title: 'Brandenburg Gate', dist: 42.1 }] } }));
    } else {
      res.statusCode = 404;
      res.end('{}');
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, asked, base: `http://127.0.0.1:${server.address().port}` }));
  });
}

export default [
  {
    name: 'the viewer names the place of a located photo',
    needs: ['scan_folders', 'count_photos', 'list_photos', 'place_for'],
    async setup({ work }) {
      const dir = path.join(work, 'photos');
      const [name] = writeJpegs(dir, 1, 'BERLIN_');
      execFileSync('exiftool', ['-q', '-overwrite_original', '-GPSLatitude=52.5163', '-GPSLatitudeRef=N',
        '-GPSLongitude=13.3777', '-GPSLongitudeRef=E', '-DateTimeOriginal=2024:05:04 10:30:00', '--', path.join(dir, name)]);
      const tile = path.join(work, 'tile.png');
      execFileSync('convert', ['-size', '256x256', 'xc:#dfe9df', tile]);
      outside = await startOutside(readFileSync(tile));
    },
    hostArgs: () => ['--endpoint', `geocoder=${outside.base}`, '--endpoint', `wiki=${outside.base}/wiki-{lang}`,
      '--endpoint', `tiles=${outside.base}/tiles`],
    async run({ page, host, work, artefact }) {
      try {
        await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
        await until(async () => (await host.call('count_photos', {})) === 1, 'the photo in the library');
        await page.reload();
        await page.locator('.cell').first().dblclick();
        const viewer = page.getByRole('dialog', { name: 'Photo viewer' });
        await viewer.getByText('Brandenburg Gate').waitFor();
        await viewer.getByText('Berlin, Germany').waitFor();
        // The picture reaches the window's top: the caption moves below the big pick mark rather than under it.
        const caption = viewer.locator('.caption');
        const mark = viewer.getByRole('button', { name: 'Pick', exact: true });
        const apart = async () => {
          const [c, m] = [await caption.boundingBox(), await mark.boundingBox()];
          return c.y >= m.y + m.height || c.x >= m.x + m.width || m.x >= c.x + c.width;
        };
        await until(apart, 'the caption clear of the pick mark');
        await page.screenshot({ path: artefact('viewer-place.png') });
        // With room beside the picture the caption stays at the top.
        await page.setViewportSize({ width: 1800, height: 800 });
        await until(async () => (await caption.boundingBox()).y === 12 && (await apart()), 'the caption back at the top');
        await page.setViewportSize({ width: 1200, height: 800 });
        const places = () => outside.asked.filter((u) => !u.startsWith('/tiles/'));
        if (places().join(' ') !== '/reverse /wiki-en/w/api.php') throw new Error(`asked: ${places().join(' ')}`);

        // Shown again from the place cache: no new request.
        await page.keyboard.press('Escape');
        await viewer.waitFor({ state: 'hidden' });
        await page.locator('.cell').first().dblclick();
        await viewer.getByText('Brandenburg Gate').waitFor();
        if (places().length !== 2) throw new Error(`asked again: ${places().join(' ')}`);
      } finally {
        outside.server.close();
      }
    },
  },
];
