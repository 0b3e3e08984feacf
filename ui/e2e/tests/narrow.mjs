// Every screen in the smallest window (700 × 500) and in a large one: nothing
// runs off the side, each screen's own buttons stay in sight, and the grid
// keeps three columns or more, the side panes giving way first.

import assert from 'node:assert/strict';
import path from 'node:path';
import { startTileServer, until, writeJpegs } from '../fixtures.mjs';

const SIZES = [
  { width: 700, height: 500, name: '700' },
  { width: 1280, height: 800, name: '1280' },
];
let tiles = null;

/** The tab's area does not scroll sideways, and the control, scrolled to, is wholly inside the window. */
async function fits(page, size, control, what) {
  // A row or column of the layout that is wider than its place spills or scrolls sideways.
  const over = await page.evaluate(() =>
    [...document.querySelectorAll('.window *')]
      .filter((el) => {
        if (el.closest('.leaflet-container')) return false;
        const css = getComputedStyle(el);
        const layout = /flex|grid/.test(css.display) || css.overflowX === 'auto' || css.overflowX === 'scroll';
        return layout && css.overflowX !== 'hidden' && el.getClientRects().length > 0 && el.scrollWidth > el.clientWidth + 1;
      })
      .map((el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} ${el.scrollWidth}>${el.clientWidth}`));
  assert.deepEqual(over, [], `${what} at ${size.name}: parts wider than their place`);
  if (!control) return;
  await control.waitFor();
  await control.scrollIntoViewIfNeeded();
  const box = await control.boundingBox();
  assert.ok(box && box.x >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height,
    `${what} at ${size.name}: ${JSON.stringify(box)} is outside the window`);
}

/** The number of grid cells in the first row. */
function columns(page) {
  return page.locator('.scroller .cell').evaluateAll((cells) => cells.filter((c) => c.style.top === cells[0]?.style.top).length);
}

export default [
  {
    name: 'every screen fits the smallest window and a large one, and the grid keeps three columns',
    async setup({ work }) {
      tiles = await startTileServer(work);
    },
    hostArgs: () => ['--endpoint', `tiles=${tiles.base}`],
    async run({ page, host, work, artefact }) {
      try {
        const dir = path.join(work, 'photos');
        writeJpegs(dir, 6);
        await host.call('scan_folders', { paths: [dir] });
        await until(async () => (await host.call('count_photos', {})) === 6, 'the photos in the library');
        await host.call('pick_many', { ids: (await host.call('list_filtered_ids', { order: 'newest' })).slice(0, 3) });
        for (const size of SIZES) await visit(page, size, artefact);
      } finally {
        tiles.server.close();
      }
    },
  },
  {
    name: 'each step of the first run fits the smallest window and a large one',
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), 3),
    hostArgs: ({ work }) => ['--folder-choice', path.join(work, 'photos')],
    async run({ page, artefact }) {
      const step = async (label, button, name) => {
        const d = page.getByRole('dialog', { name: label });
        await d.waitFor({ timeout: 15_000 });
        for (const size of SIZES) {
          await page.setViewportSize(size);
          await fits(page, size, d.getByRole('button', { name: button }), label);
          await page.screenshot({ path: artefact(`screen-${size.name}-first-run-${name}.png`) });
        }
        return d;
      };
      for (const [label, name] of [['Welcome to Vexlo', 'welcome'], ['What Vexlo enables', 'enables'], ['Ask Vexlo', 'ask']]) {
        await (await step(label, 'Next', name)).getByRole('button', { name: 'Next' }).click();
      }
      const folders = await step('Welcome to Vexlo', 'Add another folder…', 'folders');
      await folders.getByRole('button', { name: 'Add another folder…' }).click();
      await until(async () => await folders.getByRole('button', { name: 'Next' }).isEnabled(), 'Next to be offered');
      await folders.getByRole('button', { name: 'Next' }).click();
      await (await step('What Vexlo does with your photos', 'Start', 'analysis')).getByRole('button', { name: 'Start' }).click();
      await step(/^All set/, 'Start browsing', 'summary');
    },
  },
];

/** Each screen in turn: it fits, and a screenshot of it is kept. */
async function visit(page, size, artefact) {
  const shot = (name) => page.screenshot({ path: artefact(`screen-${size.name}-${name}.png`) });
  await page.setViewportSize(size);
  await page.reload();
  await page.locator('.cell').first().click();

  // Browse: the grid keeps three columns; a pane that has no room opens over it.
  await until(async () => (await columns(page)) >= 3, `three columns at ${size.name}`, 5_000).catch(async () => {
    assert.fail(`${await columns(page)} columns at ${size.name}`);
  });
  await fits(page, size, page.getByRole('button', { name: 'Pick all' }), 'Browse');
  await shot('browse');
  for (const [pane, region] of [['Filters', 'When'], ['Details', 'Taken']]) {
    const toggle = page.getByRole('button', { name: pane, exact: true });
    if (size.width >= 1280) {
      assert.equal(await toggle.count(), 0, `no ${pane} button where the pane has room`);
      continue;
    }
    await toggle.click();
    const drawer = page.getByRole('complementary', { name: pane });
    await drawer.getByText(region, { exact: false }).first().waitFor();
    await fits(page, size, null, pane);
    await shot(pane.toLowerCase());
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'hidden' });
    assert.ok(await toggle.evaluate((e) => e === document.activeElement), `Escape gives ${pane} back the focus`);
  }
  await page.getByRole('group', { name: 'Map' }).getByLabel('Display').check();
  await page.locator('.map-pane .leaflet-container').waitFor();
  assert.ok((await columns(page)) >= 3, `three columns under the map at ${size.name}`);
  await shot('map');
  await page.getByRole('group', { name: 'Map' }).getByLabel('Display').uncheck();

  await page.locator('.cell').first().dblclick();
  const viewer = page.getByRole('dialog', { name: 'Photo viewer' });
  await viewer.getByText('1 / 6').waitFor();
  await shot('viewer');
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });

  await page.getByRole('menuitem', { name: 'View' }).click();
  await page.getByRole('menuitem', { name: 'Show Processing' }).click();
  const processing = page.getByRole('dialog', { name: 'Processing' });
  await processing.getByRole('button', { name: 'Close' }).first().waitFor();
  await fits(page, size, processing.getByRole('button', { name: 'Close' }).first(), 'Processing');
  await shot('processing');
  await page.keyboard.press('Escape');
  await processing.waitFor({ state: 'detached' });

  await page.getByRole('tab', { name: 'People' }).click();
  await fits(page, size, null, 'People');
  await shot('people');

  for (const tab of ['Send', 'Create', 'Clean up', 'Import/Export']) {
    await page.getByRole('tab', { name: tab }).click();
    const nav = page.getByRole('navigation', { name: 'Tools' });
    for (const tool of await nav.getByRole('button').allInnerTexts()) {
      const entry = nav.getByRole('button', { name: tool, exact: true });
      if (await entry.isDisabled()) continue;
      await entry.click();
      await page.waitForTimeout(300);
      await (TOOL_CHECKS[tool] ?? ((p, s) => fits(p, s, null, tool)))(page, size);
      await shot(`tool-${tool.toLowerCase().replace(/\W+/g, '-')}`);
    }
  }

  await page.getByRole('tab', { name: 'Settings' }).click();
  const nav = page.getByRole('navigation', { name: 'Settings' });
  for (const name of await nav.getByRole('button').allInnerTexts()) {
    await nav.getByRole('button', { name, exact: true }).click();
    const control = SETTINGS_CONTROLS[name];
    await fits(page, size, control ? page.getByRole('button', { name: control }) : page.getByRole('heading', { name, exact: true }).first(), name);
    await shot(`settings-${name.toLowerCase().replace(/\W+/g, '-')}`);
  }
  await page.getByRole('tab', { name: 'Browse' }).click();
}

/** A tool's own controls that must stay in sight, with what it needs to show them. */
const TOOL_CHECKS = {
  async Collage(page, size) {
    const list = page.getByRole('complementary', { name: 'Photos to use' });
    await until(async () => (await list.locator('.tile').count()) === 3, 'the photos to use');
    const frames = page.getByRole('region', { name: 'Collage page' }).locator('.frame');
    if ((await frames.count()) === 0) await list.locator('.tile').first().dblclick();
    await frames.first().waitFor();
    await fits(page, size, page.getByRole('button', { name: 'Save', exact: true }), 'Collage');
    await fits(page, size, list.locator('.tile').first(), 'the collage list');
    const box = await page.getByRole('region', { name: 'Collage page' }).boundingBox();
    assert.ok(box && box.height >= 180, `the collage page has room at ${size.name}: ${JSON.stringify(box)}`);
  },
  async Edit(page, size) {
    await page.getByRole('img', { name: 'The edited photo' }).waitFor();
    await fits(page, size, page.getByRole('button', { name: 'Save', exact: true }), 'Edit');
    await fits(page, size, page.getByRole('img', { name: 'The edited photo' }), 'the edited photo');
  },
  async Photomosaic(page, size) {
    await page.getByText('Press Quick draft to see a draft.').waitFor();
    await fits(page, size, page.getByRole('button', { name: 'Quick draft' }), 'Photomosaic');
  },
  Slideshow: (page, size) => fits(page, size, page.getByRole('button', { name: 'New slideshow…' }), 'Slideshow'),
  Import: (page, size) => fits(page, size, page.getByLabel('Import from:'), 'Import'),
};

const SETTINGS_CONTROLS = {
  'Photo folders': 'Add folder…',
  Browsing: 'Use the usual buttons',
  About: 'Open-source software in Vexlo…',
};
