// The filter sidebar: the date tree narrows the grid, chips show and clear
// what is chosen, and a filtered view that is empty says why.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { narrowShot, startTileServer, until, writeJpegs } from '../fixtures.mjs';

const DATES = ['2024:03:05 09:00:00', '2024:03:05 17:30:00', '2024:03:09 12:00:00', '2023:07:01 08:00:00'];

let tiles = null;

/** Waits for the Browse tool bar to count this. */
async function shows(page, text) {
  await until(async () => (await page.locator('.browse > .bar > .count').innerText()) === text, `Browse to show ${text}`);
}

/** A library of the dated photos and one without a date inside. */
async function dated({ host, work, page }) {
  await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
  await until(async () => (await host.call('count_photos', {})) === DATES.length + 1, 'the photos in the library');
  // The last photo has no date inside: without the file's date it is undated.
  const rules = await host.call('get_date_rules', {});
  await host.call('set_date_rules', { rules: { ...rules, file_when_none: false } });
  await page.reload();
  await shows(page, '5 items');
}

function seedDated({ work }) {
  const dir = path.join(work, 'photos');
  const names = writeJpegs(dir, DATES.length + 1);
  DATES.forEach((d, i) => execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${d}`, '--', path.join(dir, names[i])]));
}

/** Opens the menu of a saved set and runs one of its items. */
async function setMenu(page, name, item) {
  await page.getByRole('button', { name: `Menu for the filter set ${name}` }).click();
  await page.getByRole('menu', { name: 'Filter set' }).getByRole('menuitem', { name: item }).click();
}

export default [
  {
    name: 'the date tree filters the grid to one day and the chips clear it',
    models: false,
    setup: seedDated,
    async run(t) {
      const { page, artefact } = t;
      await dated(t);
      const filters = page.getByRole('navigation', { name: 'Filters' });
      // No faces were looked for: there is nobody to list and nobody to name.
      await filters.getByRole('button', { name: 'Filter sets' }).waitFor();
      assert.equal(await filters.getByRole('button', { name: 'People' }).count(), 0);
      await filters.getByRole('button', { name: 'When' }).click();
      await filters.getByRole('button', { name: /^2024/ }).click();
      await shows(page, '3 items');
      await filters.getByRole('button', { name: 'Mar', exact: true }).click();
      await filters.getByRole('button', { name: 'Tue 5 March 2024' }).click();
      await shows(page, '2 items');
      await page.getByText('Showing only 5 March 2024').waitFor();
      await page.screenshot({ path: artefact('filters-day.png') });
      await narrowShot(page, artefact('filters-day-narrow.png'));

      // Two filters: "Clear all" takes both away.
      await filters.getByRole('button', { name: 'Media types' }).click();
      await filters.getByRole('button', { name: /^Videos/ }).click();
      await shows(page, '0 videos');
      await page.getByText('No photos or videos from this period here.').waitFor();
      await page.getByRole('button', { name: 'Clear all' }).click();
      await shows(page, '5 items');

      // The undated photo is reached through "No date".
      await filters.getByRole('button', { name: 'Missing data' }).click();
      await filters.getByRole('button', { name: /^No date/ }).click();
      await shows(page, '1 item');
      await page.getByText('Showing only items without a date').waitFor();
      await page.getByRole('button', { name: 'Show all dates' }).click();
      await shows(page, '5 items');
      assert.equal(await page.getByText('Showing only').count(), 0);
    },
  },
  {
    name: 'a filter set is saved from the File menu, applied, renamed, made a slideshow twice and deleted',
    models: false,
    setup: seedDated,
    async run(t) {
      const { page, host, artefact } = t;
      await dated(t);
      const filters = page.getByRole('navigation', { name: 'Filters' });
      await filters.getByRole('button', { name: 'Filter sets' }).click();
      await filters.getByText('Choose some filters, then File, Save filter set, to keep them here under a name.').waitFor();

      // Nothing chosen: nothing to save.
      const saveItem = async () => {
        await page.getByRole('menubar').getByRole('menuitem', { name: 'File', exact: true }).click();
        return page.getByRole('menu', { name: 'File' }).getByRole('menuitem', { name: 'Save filter set…' });
      };
      assert.equal(await (await saveItem()).getAttribute('aria-disabled'), 'true');
      await page.keyboard.press('Escape');

      await filters.getByRole('button', { name: 'When' }).click();
      await filters.getByRole('button', { name: /^2024/ }).click();
      await filters.getByRole('button', { name: 'Media types' }).click();
      await filters.getByRole('button', { name: /^Photos/ }).click();
      await shows(page, '3 photos');
      await (await saveItem()).click();
      const dialog = page.getByRole('dialog', { name: 'Save filter set' });
      await dialog.getByText('3 photos now').waitFor();
      assert.deepEqual(await dialog.locator('.pill').allInnerTexts(), ['Photos only', 'Showing only 2024']);
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.getByText('Type a name for the filter set.').waitFor();
      await dialog.getByRole('textbox').fill('Spring <b>photos</b>');
      await page.screenshot({ path: artefact('filter-set-save.png') });
      await dialog.getByRole('textbox').press('Enter');
      await dialog.waitFor({ state: 'detached' });
      const [saved] = await host.call('list_filter_sets', {});
      assert.equal(saved.filter.label, 'Photos only, Showing only 2024');

      // Applying the set brings its filters back; applying it again clears them.
      await page.getByRole('button', { name: 'Clear all' }).click();
      await shows(page, '5 items');
      const row = filters.getByRole('button', { name: 'Spring <b>photos</b>', exact: true });
      await row.click();
      await shows(page, '3 photos');
      assert.equal(await row.getAttribute('aria-pressed'), 'true');
      await page.screenshot({ path: artefact('filter-set-applied.png') });
      await row.click();
      await shows(page, '5 items');

      await setMenu(page, 'Spring <b>photos</b>', 'Rename…');
      const rename = page.getByRole('dialog', { name: 'Rename filter set' });
      assert.equal(await rename.getByRole('textbox').inputValue(), 'Spring <b>photos</b>');
      await rename.getByText('Photos only, Showing only 2024').waitFor();
      await rename.getByRole('textbox').fill('Spring');
      await rename.getByRole('button', { name: 'Rename' }).click();
      await filters.getByRole('button', { name: 'Spring', exact: true }).waitFor();

      // Each slideshow of the set is a live one named after it, the second numbered.
      await setMenu(page, 'Spring', 'Use as slideshow…');
      await until(async () => (await page.getByRole('tab', { name: 'Create' }).getAttribute('aria-selected')) === 'true', 'the Create tab');
      await page.getByRole('complementary', { name: 'Filter set' }).waitFor();
      // The new show opens with its settings.
      const settings = page.getByRole('dialog', { name: 'Slideshow settings' });
      await settings.getByRole('button', { name: 'Done' }).click();
      await page.getByRole('tab', { name: 'Browse' }).click();
      await setMenu(page, 'Spring', 'Use as slideshow…');
      await until(async () => (await host.call('list_slideshows', {})).length === 2, 'the second slideshow');
      await settings.getByRole('button', { name: 'Done' }).click();
      assert.equal(await page.getByRole('combobox', { name: 'Slideshow', exact: true }).locator('option:checked').textContent(), 'Spring 2');
      const shows2 = await host.call('list_slideshows', {});
      assert.deepEqual(shows2.map((s) => `${s.name} (${s.kind})`).sort(), ['Spring (live)', 'Spring 2 (live)']);
      await page.getByRole('tab', { name: 'Browse' }).click();

      await setMenu(page, 'Spring', 'Delete');
      await filters.getByText('Choose some filters, then File, Save filter set, to keep them here under a name.').waitFor();
    },
  },
  {
    name: 'the trips section sends the user to say where home is, then lists the trips found',
    models: false,
    async setup(t) {
      seedDated(t);
      tiles = await startTileServer(t.work);
    },
    // The Trips page of Settings shows a map.
    hostArgs: () => ['--endpoint', `tiles=${tiles.base}`],
    async run(t) {
      try {
        await trips(t);
      } finally {
        tiles.server.close();
      }
    },
  },
];

/** Trips before and after home is confirmed. */
async function trips(t) {
  const { page, host, artefact } = t;
  await dated(t);
  const filters = page.getByRole('navigation', { name: 'Filters' });
  await filters.getByRole('button', { name: 'Trips' }).click();
  await filters.getByText('Trips are runs of days spent away from home. Vexlo needs to know where home is first.').waitFor();
  await filters.getByRole('button', { name: 'Set up trips…' }).click();
  await until(async () => (await page.getByRole('tab', { name: 'Settings' }).getAttribute('aria-selected')) === 'true', 'Settings open');
  await page.getByRole('heading', { name: 'Trips' }).waitFor();

  // With home confirmed, the section shows the trips or that there are none.
  const home = { home: { lat: 48.2, lon: 16.37 }, confirmed: true, radiusKm: 50, minNights: 1, stopKm: 25 };
  await page.evaluate((v) => localStorage.setItem('trips', JSON.stringify(v)), home);
  await page.reload();
  await shows(page, '5 items');
  // The trips are listed by the back end: a missing command fails here.
  assert.deepEqual(await host.call('list_trips', { homeLat: 48.2, homeLon: 16.37, radiusKm: 50, minNights: 1 }), []);
  await filters.getByText('No trips found. A smaller home radius or a shorter minimum length in Settings may find some.').waitFor();
  assert.equal(await filters.getByRole('button', { name: 'Set up trips…' }).count(), 0);
  await page.screenshot({ path: artefact('filters-trips.png') });
}
