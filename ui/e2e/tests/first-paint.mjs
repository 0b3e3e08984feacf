// How soon Browse shows its first thumbnails after the page is opened,
// measured with the Performance API in the page and printed for the notes.
// Timings depend on the machine: they are reported, never asserted.

import assert from 'node:assert/strict';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

const COUNT = 200;
const LOADS = 5;

/** In the page from its first moment: the time of the first frame that shows a loaded grid thumbnail. */
function watchFirstGridPaint() {
  window.__vexloFirstGrid = new Promise((resolve) => {
    const check = () => {
      const img = document.querySelector('.cell img');
      if (img && img.complete && img.naturalWidth > 0) requestAnimationFrame(() => resolve(performance.now()));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

function measure() {
  return window.__vexloFirstGrid.then((grid) => {
    const nav = performance.getEntriesByType('navigation')[0];
    const scripts = performance.getEntriesByType('resource').filter((r) => /\.js(\?|$)/.test(r.name) && r.responseEnd <= grid);
    const fcp = performance.getEntriesByName('first-contentful-paint')[0];
    return {
      grid,
      contentful: fcp ? fcp.startTime : null,
      domReady: nav ? nav.domContentLoadedEventEnd : null,
      scriptBytes: scripts.reduce((n, r) => n + (r.encodedBodySize || 0), 0),
      scripts: scripts.length,
    };
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export default [
  {
    name: 'Browse shows its first thumbnails soon after the page opens (measured and reported, not asserted)',
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), COUNT),
    async run({ page, host, work }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === COUNT, `${COUNT} photos in the library`);
      await page.addInitScript(watchFirstGridPaint);
      // The first opening makes the thumbnails; the measured ones find them made.
      await page.reload();
      await page.evaluate(() => window.__vexloFirstGrid);
      const runs = [];
      for (let i = 0; i < LOADS; i++) {
        await page.reload();
        runs.push(await page.evaluate(measure));
      }
      assert.ok(runs.every((r) => r.grid > 0 && r.scriptBytes > 0));
      const ms = (f) => `${Math.round(median(runs.map(f)))} ms`;
      console.log(
        `  first grid paint: ${ms((r) => r.grid)} after navigation (median of ${LOADS}; first contentful paint ${ms((r) => r.contentful ?? 0)}, ` +
          `DOM ready ${ms((r) => r.domReady ?? 0)}); scripts before it: ${runs[0].scripts}, ${Math.round(runs[0].scriptBytes / 1024)} KB`,
      );
    },
  },
];
