// The Slideshow tool: a fixed show made from the photos Browse shows, its
// name rules, a hand reorder that switches it to "As arranged", the system
// switches with the platform's sentence, and the chooser of what to add.

import assert from 'node:assert/strict';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

async function withPhotos(page, host, work, n, folder = 'photos') {
  const dir = path.join(work, folder);
  writeJpegs(dir, n);
  await host.call('scan_folders', { paths: [dir] });
  await until(async () => (await host.call('count_photos', {})) === n, `${n} photos in the library`);
  await page.reload();
  await page.getByRole('tab', { name: 'Create' }).click();
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Slideshow' }).click();
}

const order = async (host, id) => (await host.call('slideshow_photos', { id })).map((p) => p.id);

export default [
  {
    name: 'a slideshow is made from the filtered photos, named by the rules, and a hand reorder plays as arranged',
    async run({ page, host, work, artefact }) {
      await withPhotos(page, host, work, 4);
      const chooser = page.getByRole('group', { name: 'Photos from:' });
      await chooser.getByRole('button', { name: 'Filtered (4)' }).waitFor();
      assert.equal(await chooser.getByRole('button', { name: 'Filtered (4)' }).getAttribute('aria-pressed'), 'true');
      await page.getByRole('heading', { name: 'Make a slideshow' }).waitFor();
      await page.getByText('Make a slideshow first, then add photos from here.').waitFor();
      await page.screenshot({ path: artefact('slideshow-empty.png') });

      await page.getByRole('button', { name: 'New slideshow…' }).click();
      const dialog = page.getByRole('dialog', { name: 'New slideshow' });
      await dialog.getByLabel('The 4 filtered photos').waitFor();
      assert.ok(await dialog.getByLabel('The 4 filtered photos').isChecked());
      // The name is asked for first: its box has the focus.
      assert.ok(await dialog.getByRole('textbox').evaluate((e) => e === document.activeElement), 'the name box is focused');
      // Without a saved filter set the live kind says where sets come from.
      await dialog.getByLabel('Filter set photos that match saved filters').check();
      assert.ok(await dialog.getByLabel('Filter set:').isDisabled());
      assert.equal(await dialog.getByLabel('Filter set:').locator('option:checked').textContent(), 'None saved yet');
      await dialog.getByText('In Browse, choose the filters you want, then use File, Save filter set.').waitFor();
      await dialog.getByRole('button', { name: 'Create' }).click();
      await dialog.getByText('Choose a filter set.').waitFor();
      await page.screenshot({ path: artefact('slideshow-new-no-sets.png') });
      await dialog.getByLabel('Chosen photos you add and put in order').check();
      await dialog.getByRole('button', { name: 'Create' }).click();
      await dialog.getByText('Type a name for the slideshow.').waitFor();
      await page.screenshot({ path: artefact('slideshow-new-no-name.png') });
      await dialog.getByRole('textbox').fill('  Summer ');
      await dialog.getByRole('button', { name: 'Create' }).click();
      await dialog.waitFor({ state: 'detached' });

      const [show] = await host.call('list_slideshows', {});
      assert.equal(show.name, 'Summer');
      assert.equal(show.count, 4);
      await page.getByText('4 photos · 20 s').waitFor();
      const strip = page.getByLabel('Photos of the slideshow');
      await until(async () => (await strip.locator('.tile').count()) === 4, 'the four photos in the strip');
      const before = await order(host, show.id);

      // A second show may not take the same name, whatever its case.
      await page.getByRole('button', { name: 'New slideshow', exact: true }).click();
      await dialog.getByRole('textbox').fill('summer');
      await dialog.getByRole('textbox').press('Enter');
      await dialog.getByText('A slideshow with that name already exists.').waitFor();
      await dialog.getByRole('button', { name: 'Cancel' }).click();

      // The first photo one place later: the order changes and the show plays as arranged.
      await strip.locator('.tile').first().click();
      await page.getByText('1 of 4').waitFor();
      await page.getByRole('button', { name: 'Later' }).click();
      await page.getByText('Arranged by hand, so this slideshow now plays in that order.').waitFor();
      await until(async () => (await host.call('list_slideshows', {}))[0].order === 'arranged', 'the order set to arranged');
      assert.deepEqual(await order(host, show.id), [before[1], before[0], before[2], before[3]]);
      await page.getByText('2 of 4').waitFor();
      await page.screenshot({ path: artefact('slideshow-arranged.png') });

      await page.getByRole('button', { name: 'Settings' }).click();
      const settings = page.getByRole('dialog', { name: 'Slideshow settings' });
      assert.equal(await settings.getByLabel('Order:').inputValue(), 'arranged');
      await settings.getByLabel('Seconds each:').selectOption('8');
      await until(async () => (await host.call('list_slideshows', {}))[0].seconds === 8, 'the seconds saved');
      await page.screenshot({ path: artefact('slideshow-settings.png') });
      await settings.getByRole('button', { name: 'Done' }).click();
      await page.getByText('4 photos · 32 s').waitFor();

      // The screen saver switch is kept, and the platform's answer shown as it comes.
      await page.getByRole('button', { name: 'Screen' }).click();
      const screen = page.getByRole('dialog', { name: 'Screen saver, desktop and lock screen' });
      await screen.getByLabel('Use as the screen saver').check();
      await until(async () => (await host.call('list_slideshows', {}))[0].screen_saver === true, 'the screen saver switch');
      await screen.locator('.note').first().waitFor();
      await page.screenshot({ path: artefact('slideshow-screen.png') });
      await screen.getByRole('button', { name: 'Done' }).click();
      await page.getByText('Screen saver', { exact: true }).waitFor();

      // Removing the previewed photo takes it out of the show only.
      await page.getByRole('button', { name: 'Remove' }).click();
      await until(async () => (await strip.locator('.tile').count()) === 3, 'three photos left');
      await page.getByText('3 photos · 24 s').waitFor();
      assert.equal(await host.call('count_photos', {}), 4);

      await page.getByRole('button', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: 'Delete' }).click();
      await page.getByRole('heading', { name: 'Make a slideshow' }).waitFor();
      assert.deepEqual(await host.call('list_slideshows', {}), []);
    },
  },
  {
    name: 'the photos to add follow "Photos from": the picks, then a tag, and a double-click adds one',
    async run({ page, host, work, artefact }) {
      await withPhotos(page, host, work, 3);
      const ids = await host.call('list_filtered_ids', { order: 'newest' });
      await host.call('create_slideshow', { name: 'Trip', kind: 'fixed', ids: [] });
      await host.call('pick_many', { ids: ids.slice(0, 2) });
      await host.call('tag_photos', { ids: [ids[2]], tag: 'Beach' });
      await page.reload();
      await page.getByRole('tab', { name: 'Create' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Slideshow' }).click();

      const chooser = page.getByRole('group', { name: 'Photos from:' });
      await chooser.getByRole('button', { name: '★ Picked (2)' }).click();
      const side = page.getByRole('complementary', { name: 'Photos to add' });
      await side.getByText('from Picked · 2 pictures').waitFor();
      await page.getByText('No photos yet. Choose photos on the right and press Add.').waitFor();
      await side.getByRole('button', { name: 'Add', exact: true }).click();
      await page.getByText('2 photos added').waitFor();
      const [show] = await host.call('list_slideshows', {});
      assert.deepEqual(await order(host, show.id), ids.slice(0, 2));

      await chooser.getByRole('button', { name: 'A tag… ▾' }).click();
      await page.getByRole('option', { name: /Beach/ }).click();
      await side.getByText('from the tag “Beach” · 1 picture').waitFor();
      await side.locator('.tile').first().dblclick();
      await page.getByText('1 photo added').waitFor();
      assert.deepEqual(await order(host, show.id), [...ids.slice(0, 2), ids[2]]);
      await page.screenshot({ path: artefact('slideshow-tag.png') });
    },
  },
  {
    name: 'a live slideshow follows a filter set under its name, a second one from the set gets " 2", and lists what it follows',
    async run({ page, host, work, artefact }) {
      await withPhotos(page, host, work, 3, 'Summer 2019');
      const folders = await host.call('list_folders', {});
      await host.call('save_filter_set', { name: 'Photos folder', view: { folderId: folders[0].id, kind: 'photo' } });
      await page.reload();
      await page.getByRole('tab', { name: 'Create' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Slideshow' }).click();

      const dialog = page.getByRole('dialog', { name: 'New slideshow' });
      for (const want of ['Photos folder', 'Photos folder 2']) {
        await page.getByRole('button', { name: 'New slideshow', exact: true }).click();
        await dialog.getByLabel('Filter set photos that match saved filters').check();
        assert.equal(await dialog.getByLabel('Filter set:').locator('option:checked').textContent(), 'Photos folder');
        await dialog.getByRole('button', { name: 'Create' }).click();
        // A live show opens its settings at once.
        const settings = page.getByRole('dialog', { name: 'Slideshow settings' });
        await settings.getByText('Photos folder', { exact: true }).waitFor();
        await settings.getByRole('button', { name: 'Done' }).click();
        await until(async () => (await host.call('list_slideshows', {})).some((s) => s.name === want && s.kind === 'live'), `the live show ${want}`);
      }
      const side = page.getByRole('complementary', { name: 'Filter set' });
      await side.getByText('Shows the newest 30 matching photos, 3 photos · 15 s.').waitFor();
      await side.getByText('New photos that match join on their own.').waitFor();
      assert.deepEqual(await side.locator('.pill').allInnerTexts(), ['Summer 2019', 'photos']);
      const chooser = page.getByRole('group', { name: 'Photos from:' });
      assert.equal(await chooser.evaluate((el) => el.closest('[inert]') !== null || el.inert), true, 'Photos from is inert for a live show');
      assert.equal(await page.getByLabel('Photos of the slideshow').locator('.tile').count(), 3);
      await page.screenshot({ path: artefact('slideshow-live.png') });
    },
  },
];
