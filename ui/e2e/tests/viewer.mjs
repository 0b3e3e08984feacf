// The viewer's own marks and controls stay out of the picture's way: a pick
// mark the size of a mark, a drawn pop-out sign, and a video whose controls
// sit below the caption and the buttons and above the filmstrip and the counter.
// A photo opened from the grid is asked for at once, and its neighbours only
// once it is in.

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

/** Scans the test's photos and shows the grid at `size`. */
async function showLibrary({ page, host, work }, count, size) {
  await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
  await until(async () => (await host.call('count_photos', {})) === count, 'the items in the library');
  await page.setViewportSize(size);
  await page.reload();
}

export default [
  {
    name: 'a photo opened from the grid shows before the viewer has read its list, and its neighbours come after it',
    models: false,
    setup: ({ work }) => writeMixedLibrary(path.join(work, 'photos'), 14, 0),
    async run(t) {
      const { page, host, artefact } = t;
      await showLibrary(t, 14, { width: 1400, height: 1300 });
      await until(async () => (await page.locator('.cell img').count()) === 14, 'the grid');
      const rows = await host.call('list_photos', { offset: 0, limit: 14 });
      const views = [];
      page.on('request', (r) => {
        const m = /\/vexlo\/view\/(\d+)/.exec(r.url());
        if (m) views.push(Number(m[1]));
      });
      const held = async (pathname) => {
        const waiting = [];
        let open = false;
        await page.route((url) => url.pathname === pathname, (route) => (open ? route.continue() : waiting.push(route)));
        return { waiting, release: () => ((open = true), waiting.splice(0).forEach((r) => r.continue())) };
      };
      const shown = (id) => page.waitForFunction((want) => {
        const img = document.querySelector('[role="dialog"] img');
        return img && img.src.includes(`/view/${want}?`) && img.complete && img.naturalWidth > 0;
      }, id);

      // The list read is held: the grid's row of the photo is enough to show it.
      const lists = await held('/ipc/list_photos');
      await page.locator('.cell').nth(2).dblclick();
      await shown(rows[2].id);
      assert.ok(lists.waiting.length > 0, 'the list read is still waiting');
      assert.deepEqual(views, [rows[2].id]);
      await page.screenshot({ path: artefact('viewer-before-its-list.png') });
      lists.release();
      await until(async () => views.includes(rows[1].id) && views.includes(rows[3].id), 'the neighbours asked for');
      await page.keyboard.press('Escape');

      // The photo's own picture is held: the list comes, the neighbours wait.
      views.length = 0;
      const pictures = await held(`/vexlo/view/${rows[10].id}`);
      await page.locator('.cell').nth(10).dblclick();
      // The filmstrip is drawn from the list read.
      await page.getByRole('dialog', { name: 'Photo viewer' }).getByRole('button', { name: 'Item 13' }).waitFor();
      await until(async () => pictures.waiting.length === 1, 'the picture asked for');
      await page.waitForTimeout(300);
      assert.deepEqual(views, [rows[10].id], 'nothing but the photo shown is asked for while it loads');
      pictures.release();
      await shown(rows[10].id);
      await until(async () => [9, 11, 8, 12].every((i) => views.includes(rows[i].id)), 'the neighbours asked for after it');
    },
  },
  {
    name: 'the viewer keeps its pick mark small and a video clear of the filmstrip and the counter',
    models: false,
    setup: ({ work }) => writeMixedLibrary(path.join(work, 'photos'), 3, 1),
    async run(t) {
      const { page, artefact } = t;
      await showLibrary(t, 4, { width: 1280, height: 800 });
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
