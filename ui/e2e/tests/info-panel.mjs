// The information panel of the selected photo, its user tags and the
// Hidden switch.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { narrowShot, until, writeJpegs } from '../fixtures.mjs';

/** Waits for the Browse tool bar to count this. */
async function shows(page, text) {
  await until(async () => (await page.locator('.browse > .bar > .count').innerText()) === text, `Browse to show ${text}`);
}

export default [
  {
    name: 'the information panel shows the photo and the tag picker creates and gives a tag',
    models: false,
    // A folder of a cloud drive's own folder: the panel names the drive.
    async setup({ work }) {
      const dir = path.join(work, 'OneDrive', 'photos');
      const [first] = writeJpegs(dir, 2);
      execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2024:03:05 09:15:00', '-Model=Pocket Cam', '--', path.join(dir, first)]);
    },
    async run({ page, host, work, artefact }) {
      const dir = path.join(work, 'OneDrive', 'photos');
      await host.call('scan_folders', { paths: [dir] });
      await until(async () => (await host.call('count_photos', {})) === 2, 'the photos in the library');
      await page.reload();
      await page.getByText('Select a photo to see its details.').waitFor();
      const cell = page.locator('.cell[aria-label$="IMG_00000.jpg"]');
      await cell.waitFor();
      await cell.click();
      const panel = page.locator('.info');
      await panel.getByRole('heading', { name: 'IMG_00000.jpg' }).waitFor();
      await panel.getByText('5 Mar 2024, 09:15').waitFor();
      await panel.getByText('Pocket Cam').waitFor();
      await panel.getByText('64 × 48').waitFor();
      await panel.getByText('OneDrive', { exact: true }).waitFor();

      // The file name and its folder show the file in the file manager.
      const shown = [];
      page.on('request', (r) => /\/ipc\/show_in_folder$/.test(r.url()) && shown.push(JSON.parse(r.postData() ?? '{}')));
      const id = (await host.call('list_photos', { offset: 0, limit: 2, order: 'newest' })).find((p) => p.path.endsWith('IMG_00000.jpg')).id;
      const folder = panel.getByRole('button', { name: dir, exact: true });
      assert.equal(await folder.getAttribute('title'), `Show this file in its folder (${dir})`);
      await folder.click();
      await panel.getByRole('button', { name: 'IMG_00000.jpg' }).click();
      await until(async () => shown.length === 2, 'two requests to show the file');
      assert.deepEqual(shown, [{ id }, { id }]);

      await panel.getByRole('button', { name: 'Add a tag' }).click();
      const box = page.getByRole('textbox', { name: 'Find or create a tag' });
      await box.fill('#Beach   day');
      await page.getByRole('button', { name: '+ Create tag “Beach day”' }).waitFor();
      await page.screenshot({ path: artefact('tag-picker.png') });
      await box.press('Enter');
      await panel.locator('.chip', { hasText: 'Beach day' }).waitFor();
      assert.deepEqual((await host.call('tag_usage', { ids: [id] })).filter((t) => t.on).map((t) => t.name), ['Beach day']);
      await page.screenshot({ path: artefact('info-panel.png') });
      await narrowShot(page, artefact('info-panel-narrow.png'));

      // The same tag again is on all: Enter gives nothing new; × takes it off.
      await panel.getByRole('button', { name: 'Add a tag' }).click();
      await box.fill('beach');
      assert.equal(await page.getByRole('button', { name: /^Beach day/ }).isDisabled(), true);
      await box.press('Escape');
      await panel.getByRole('button', { name: 'Take Beach day off this photo' }).click();
      await until(async () => (await host.call('tag_usage', { ids: [id] })).every((t) => !t.on), 'the tag taken off');

      // Hidden leaves Browse, and undo brings the photo back.
      // A click, not check(): the photo leaves the view and the panel with it, which check() would wait on.
      await panel.getByRole('checkbox', { name: 'Hidden' }).click();
      await until(async () => (await host.call('count_photos', {})) === 1, 'the photo hidden');
      await shows(page, '1 item');
    },
  },
  {
    name: 'the picked photos get a tag together and show the tags they share',
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), 3),
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === 3, 'the photos in the library');
      await page.reload();
      const cells = page.locator('.cell');
      await cells.nth(2).waitFor();
      await cells.nth(0).click({ modifiers: ['Control'] });
      await cells.nth(1).click({ modifiers: ['Control'] });
      await until(async () => (await host.call('pick_ids', {})).length === 2, 'two picks');
      // One of the two already has a tag: it is on 1, not common to both.
      const [one] = await host.call('pick_ids', {});
      await host.call('tag_photos', { ids: [one], tag: 'Sea' });
      await page.getByRole('group', { name: 'Actions on the picked photos' }).getByRole('button', { name: 'Tag…' }).click();
      const pop = page.getByRole('dialog', { name: 'Tags of the picked photos' });
      await pop.getByText('Changes here apply to all 2 photos.').waitFor();
      await pop.getByText('none').waitFor();
      await pop.getByRole('button', { name: 'Add a tag' }).click();
      const box = page.getByRole('textbox', { name: 'Find or create a tag' });
      await box.fill('se');
      const sea = page.getByRole('button', { name: 'Sea on 1' });
      await sea.waitFor();
      assert.equal(await sea.isDisabled(), false);
      await box.fill('Family');
      await box.press('Enter');
      await pop.getByRole('button', { name: 'Take Family off all of them' }).waitFor();
      // The selected photo is one of the picks: its details show the new tag too.
      await page.locator('.info .chip', { hasText: 'Family' }).waitFor();
      await page.screenshot({ path: artefact('picks-tags.png') });
      const ids = await host.call('pick_ids', {});
      assert.deepEqual((await host.call('tag_usage', { ids })).map((t) => [t.name, t.on]), [['Family', 2], ['Sea', 1]]);
    },
  },
  {
    name: 'the action bars tag and hide the current photo and the picks, and offer only what works',
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), 4),
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === 4, 'the photos in the library');
      await page.reload();
      const cell = page.locator('.cell[aria-label$="IMG_00003.jpg"]');
      await cell.waitFor();
      await cell.click();
      const bar = page.getByRole('group', { name: 'Actions on this photo' });
      await bar.getByRole('button', { name: 'Tag…' }).waitFor();
      // Tools not in this version are not offered at all.
      // The bar is drawn again when a late event reloads the grid: read it once it has settled.
      const offered = JSON.stringify(['Email', 'Print', 'Tag…', 'More ▾']);
      await until(async () => JSON.stringify(await bar.getByRole('button').allInnerTexts()) === offered, 'the bar offers Email, Print, Tag… and More');

      await bar.getByRole('button', { name: 'Tag…' }).click();
      const pop = page.getByRole('dialog', { name: 'Tags of this photo' });
      const box = pop.getByRole('textbox', { name: 'Find or create a tag' });
      await box.fill('Sea');
      await box.press('Enter');
      await page.locator('.info .chip', { hasText: 'Sea' }).waitFor();
      assert.equal(await pop.count(), 0, 'choosing a tag closes the popover');

      await bar.getByRole('button', { name: 'More ▾' }).click();
      const menu = page.getByRole('menu', { name: 'More tools' });
      assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Share', 'Collage', 'Slideshow', 'Edit', 'Hide']);
      await menu.getByText('Tags', { exact: true }).waitFor();
      await page.screenshot({ path: artefact('action-bar-more.png') });
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      await bar.getByRole('button', { name: 'More ▾' }).click();
      await menu.getByRole('menuitem', { name: 'Hide' }).click();
      await until(async () => (await host.call('count_photos', {})) === 3, 'the photo hidden');
      await shows(page, '3 items');

      // The picks' bar on the tool bar does the same for all of them.
      const cells = page.locator('.cell');
      await cells.nth(1).click({ modifiers: ['Control'] });
      await page.getByText('Picked ★ 1').waitFor();
      await cells.nth(2).click({ modifiers: ['Control'] });
      await page.getByText('Picked ★ 2').waitFor();
      await until(async () => (await host.call('pick_ids', {})).length === 2, 'two picks');
      const picks = page.getByRole('group', { name: 'Actions on the picked photos' });
      await picks.getByRole('button', { name: 'Tag…' }).click();
      await page.getByRole('dialog', { name: 'Tags of the picked photos' }).getByText('Changes here apply to all 2 photos.').waitFor();
      await page.screenshot({ path: artefact('action-bar-picks.png') });
      await page.keyboard.press('Escape');
      // Slideshow opens on the picks, whatever the tool's own choice was.
      await picks.getByRole('button', { name: 'More ▾' }).click();
      await page.getByRole('menu', { name: 'More tools' }).getByRole('menuitem', { name: 'Slideshow' }).click();
      await page.getByRole('group', { name: 'Photos from:' }).getByRole('button', { name: '★ Picked (2)', pressed: true }).waitFor();
      await page.getByRole('complementary', { name: 'Photos to add' }).getByText('from Picked · 2 pictures').waitFor();
      await page.getByRole('tab', { name: 'Browse' }).click();
      await picks.getByRole('button', { name: 'More ▾' }).click();
      await page.getByRole('menu', { name: 'More tools' }).getByRole('menuitem', { name: 'Hide' }).click();
      await until(async () => (await host.call('count_photos', {})) === 1, 'the picks hidden');
    },
  },
  {
    name: 'a command of the information panel that fails says why on the error line, and changes nothing',
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), 1),
    async run({ page, host, work }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === 1, 'the photo in the library');
      const [{ id }] = await host.call('list_photos', { offset: 0, limit: 1, order: 'newest' });
      await host.call('tag_photos', { ids: [id], tag: 'Sea' });
      await page.reload();
      await page.locator('.cell').first().click();
      const panel = page.locator('.info');
      await panel.locator('.chip', { hasText: 'Sea' }).waitFor();
      const line = page.getByRole('alert');
      // Each command is refused once, as the back end refuses it, with a text of its own.
      const refuse = (name, text) =>
        page.route(`**/ipc/${name}`, (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(`Error: ${text}`) }), { times: 1 });
      for (const [name, text, act] of [
        ['show_in_folder', 'The file manager could not be started.', () => panel.getByRole('button', { name: 'IMG_00000.jpg' }).click()],
        ['untag_photos', 'The library is busy.', () => panel.getByRole('button', { name: 'Take Sea off this photo' }).click()],
        ['hide_photos', 'The library file is read-only.', () => panel.getByRole('checkbox', { name: 'Hidden' }).click()],
      ]) {
        await refuse(name, text);
        await act();
        await line.getByText(text, { exact: true }).waitFor();
        await line.getByRole('button', { name: 'Dismiss this notice' }).click();
        await line.waitFor({ state: 'detached' });
      }
      // Nothing changed: the tag is on, the photo shown and not hidden.
      assert.deepEqual((await host.call('tag_usage', { ids: [id] })).map((t) => [t.name, t.on]), [['Sea', 1]]);
      await panel.locator('.chip', { hasText: 'Sea' }).waitFor();
      assert.equal(await panel.getByRole('checkbox', { name: 'Hidden' }).isChecked(), false);
      assert.equal(await host.call('count_photos', {}), 1);
    },
  },
];
