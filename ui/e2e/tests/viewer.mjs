// The viewer's own marks and controls stay out of the picture's way: a pick
// mark the size of a mark, a drawn pop-out sign, and a video whose controls
// sit below the caption and the buttons and above the filmstrip and the counter.

import assert from 'node:assert/strict';
import path from 'node:path';
import { narrowShot, until, writeMixedLibrary } from '../fixtures.mjs';

/** The boxes of the viewer's parts, as drawn. */
function boxes(viewer) {
  return viewer.evaluate((v) => {
    const box = (sel) => {
      const r = v.querySelector(sel)?.getBoundingClientRect();
      return r ? { top: r.top, bottom: r.bottom, width: r.width } : null;
    };
    return { mark: box('.pick'), video: box('video'), strip: box('.strip'), counter: box('.counter'), caption: box('.caption'), close: box('.top-right') };
  });
}

export default [
  {
    name: 'the viewer keeps its pick mark small and a video clear of the filmstrip and the counter',
    models: false,
    setup: ({ work }) => writeMixedLibrary(path.join(work, 'photos'), 3, 1),
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === 4, 'the items in the library');
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.reload();
      await page.locator('.cell[aria-label$="DSC_0001.jpg"]').dblclick();
      const viewer = page.getByRole('dialog', { name: 'Photo viewer' });
      await viewer.locator('.pick').waitFor();
      const { mark } = await boxes(viewer);
      assert.ok(mark.width >= 20 && mark.width <= 60, `a pick mark ${mark.width} px wide`);
      const popOut = viewer.getByRole('button', { name: 'Pop out' });
      assert.equal((await popOut.innerText()).trim(), 'Pop out');
      assert.equal(await popOut.locator('svg').count(), 1);
      await page.screenshot({ path: artefact('viewer-photo-1280.png') });
      await narrowShot(page, artefact('viewer-photo-700.png'));

      await page.keyboard.press('Escape');
      await page.locator('.cell[aria-label^="video"]').dblclick();
      const video = page.getByRole('dialog', { name: 'Video viewer' });
      await video.locator('video').waitFor();
      for (const size of [{ width: 1280, height: 800 }, { width: 700, height: 500 }]) {
        await page.setViewportSize(size);
        await until(async () => {
          const b = await boxes(video);
          return b.video.bottom <= b.strip.top && b.video.bottom <= b.counter.top && b.video.top >= b.caption.bottom && b.video.top >= b.close.bottom;
        }, `the video's controls clear of the caption, the buttons, the filmstrip and the counter at ${size.width} × ${size.height}`);
        await page.screenshot({ path: artefact(`viewer-video-${size.width}.png`) });
      }
    },
  },
];
