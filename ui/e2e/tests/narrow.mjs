// The Create and Import tools and the Settings pages in a narrow window:
// nothing runs off the side, and each screen's own buttons stay in sight.

import assert from 'node:assert/strict';
import path from 'node:path';
import { startTileServer, until, writeJpegs } from '../fixtures.mjs';

const NARROW = { width: 800, height: 540 };
let tiles = null;

/** The tab's area does not scroll sideways, and the control, scrolled to, is wholly inside the window. */
async function fits(page, control, what) {
  // A row or column of the layout that is wider than its place spills or scrolls sideways.
  const over = await page.evaluate(() =>
    [...document.querySelectorAll('.layer.over *')]
      .filter((el) => {
        const css = getComputedStyle(el);
        const layout = /flex|grid/.test(css.display) || css.overflowX === 'auto' || css.overflowX === 'scroll';
        return layout && css.overflowX !== 'hidden' && el.scrollWidth > el.clientWidth + 1;
      })
      .map((el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} ${el.scrollWidth}>${el.clientWidth}`));
  assert.deepEqual(over, [], `${what}: parts wider than their place`);
  await control.waitFor();
  await control.scrollIntoViewIfNeeded();
  const box = await control.boundingBox();
  assert.ok(box && box.x >= 0 && box.x + box.width <= NARROW.width && box.y + box.height <= NARROW.height,
    `${what}: ${JSON.stringify(box)} is outside the window`);
}

export default [
  {
    name: 'the Create and Import tools and the Settings pages fit a narrow window',
    models: false,
    async setup({ work }) {
      tiles = await startTileServer(work);
    },
    hostArgs: () => ['--endpoint', `tiles=${tiles.base}`],
    async run({ page, host, work, artefact }) {
      try {
        await visit(page, host, work, artefact);
      } finally {
        tiles.server.close();
      }
    },
  },
];

/** Each screen in turn: it fits, and a screenshot of it is kept. */
async function visit(page, host, work, artefact) {
  const dir = path.join(work, 'photos');
  writeJpegs(dir, 3);
  await host.call('scan_folders', { paths: [dir] });
  await until(async () => (await host.call('count_photos', {})) === 3, 'the photos in the library');
  await host.call('pick_many', { ids: await host.call('list_filtered_ids', { order: 'newest' }) });
  await page.setViewportSize(NARROW);
  await page.reload();
  await page.locator('.cell').first().click();

  await page.getByRole('tab', { name: 'Create' }).click();
  const tools = page.getByRole('navigation', { name: 'Tools' });
  await tools.getByRole('button', { name: 'Collage' }).click();
  const list = page.getByRole('complementary', { name: 'Photos to use' });
  await until(async () => (await list.locator('.tile').count()) === 3, 'the photos to use');
  await list.locator('.tile').first().dblclick();
  await page.getByRole('region', { name: 'Collage page' }).locator('.frame').waitFor();
  await fits(page, page.getByRole('button', { name: 'Save', exact: true }), 'Collage');
  await fits(page, list.locator('.tile').first(), 'the collage list');
  await page.screenshot({ path: artefact('narrow-collage.png') });

  await tools.getByRole('button', { name: 'Edit' }).click();
  await page.getByRole('img', { name: 'The edited photo' }).waitFor();
  await fits(page, page.getByRole('button', { name: 'Save', exact: true }), 'Edit');
  await fits(page, page.getByRole('img', { name: 'The edited photo' }), 'the edited photo');
  await page.screenshot({ path: artefact('narrow-edit.png') });

  await tools.getByRole('button', { name: 'Photomosaic' }).click();
  await page.getByText('Press Quick draft to see a draft.').waitFor();
  await fits(page, page.getByRole('button', { name: 'Quick draft' }), 'Photomosaic');
  await page.screenshot({ path: artefact('narrow-mosaic.png') });

  await tools.getByRole('button', { name: 'Slideshow' }).click();
  await fits(page, page.getByRole('button', { name: 'New slideshow…' }), 'Slideshow');
  await page.screenshot({ path: artefact('narrow-slideshow.png') });

  await page.getByRole('tab', { name: 'Import/Export' }).click();
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Import' }).click();
  await fits(page, page.getByLabel('Import from:'), 'Import');
  await page.screenshot({ path: artefact('narrow-import.png') });

  await page.getByRole('tab', { name: 'Settings' }).click();
  const nav = page.getByRole('navigation', { name: 'Settings' });
  for (const [name, control] of [
    ['Photo folders', 'Add folder…'],
    ['Browsing', 'Use the usual buttons'],
    ['Trips', null],
    ['Picture analysis', null],
    ['About', 'Open-source software in Vexlo…'],
  ]) {
    await nav.getByRole('button', { name }).click();
    await fits(page, control ? page.getByRole('button', { name: control }) : page.getByRole('heading', { name }), name);
    await page.screenshot({ path: artefact(`narrow-settings-${name.toLowerCase().replace(/ /g, '-')}.png`) });
  }
}
