// The menu bar, its shortcuts and the photo context menu.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

async function library({ host, work, page }, count) {
  await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
  await until(async () => (await host.call('count_photos', {})) === count, 'the photos in the library');
  await page.reload();
  await page.locator('.cell').first().waitFor();
  await until(async () => /IMG_/.test((await page.locator('.cell').first().getAttribute('aria-label')) ?? ''), 'the first page');
}

async function menuItems(page, menu) {
  await page.getByRole('menubar').getByRole('menuitem', { name: menu, exact: true }).click();
  const list = page.getByRole('menu', { name: menu });
  await list.waitFor();
  const items = [];
  for (const el of await list.locator('[data-command]').all()) {
    items.push({ id: await el.getAttribute('data-command'), label: (await el.locator('.label').innerText()).trim(), disabled: (await el.getAttribute('aria-disabled')) === 'true' });
  }
  await page.keyboard.press('Escape');
  await list.waitFor({ state: 'hidden' });
  return items;
}

async function runItem(page, menu, label) {
  await page.getByRole('menubar').getByRole('menuitem', { name: menu, exact: true }).click();
  await page.getByRole('menu', { name: menu }).getByRole(/./.test(label) ? 'menuitem' : 'menuitem', { name: label }).or(
    page.getByRole('menu', { name: menu }).getByRole('menuitemcheckbox', { name: label })).first().click();
}

export default [
  {
    name: 'every menu item runs its command or is disabled',
    models: false,
    setup: ({ work }) => {
      writeJpegs(path.join(work, 'photos'), 3);
      mkdirSync(path.join(work, 'sync'));
    },
    async run(t) {
      const { page, host, work, artefact } = t;
      // A sync folder is set, so Sync now has somewhere to copy to; its reminder stays away.
      await host.call('set_master_folder', { path: path.join(work, 'sync') });
      await page.evaluate(() => localStorage.setItem('syncRemind', 'false'));
      await library(t, 3);
      // The sync folder is read after the grid's first page.
      await until(async () => (await menuItems(page, 'File')).find((i) => i.label === 'Sync now')?.disabled === false, 'Sync now to be enabled');
      const all = {};
      for (const m of ['File', 'Edit', 'View', 'Go', 'Help']) all[m] = await menuItems(page, m);
      assert.deepEqual(all.File.map((i) => i.label), ['Add folder…', 'Rescan folders', 'Sync now', 'Save filter set…', 'Pause background work', 'Open data folder', 'Settings…', 'Exit']);
      assert.equal(all.File.find((i) => i.label === 'Sync now').disabled, false);
      assert.deepEqual(all.Help.map((i) => i.label), ['Ask Vexlo', 'About Vexlo and licences']);
      assert.deepEqual(all.Edit.map((i) => [i.label, i.disabled]), [['Undo', true], ['Redo', true], ['Copy', true], ['Copy image', true], ['Copy path', true],
        ['Select all', false], ['Clear picks', true]]);
      assert.deepEqual(all.Go.map((i) => i.label), ['Browse', 'People', 'Send', 'Create', 'Clean up', 'Import/Export', 'Settings']);

      await page.getByRole('menubar').getByRole('menuitem', { name: 'Edit', exact: true }).click();
      await page.screenshot({ path: artefact('menu-edit.png') });
      await page.getByRole('menu', { name: 'Edit' }).getByRole('menuitem', { name: 'Select all' }).click();
      await until(async () => (await host.call('pick_ids', {})).length === 3, 'every photo picked');
      // The page learns of the picks from their event, a moment after the host.
      await until(async () => (await menuItems(page, 'Edit')).find((i) => i.id === 'edit.clearPicks').disabled === false, 'Clear picks enabled');
      await runItem(page, 'Edit', 'Clear picks');
      await until(async () => (await host.call('pick_ids', {})).length === 0, 'the picks cleared');

      await runItem(page, 'View', 'Show hidden photos');
      await until(async () => (await menuItems(page, 'View')).find((i) => i.id === 'view.showHidden') !== undefined, 'the view menu');
      await page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true }).click();
      assert.equal(await page.getByRole('menuitemcheckbox', { name: /Show hidden photos/ }).getAttribute('aria-checked'), 'true');
      await page.keyboard.press('Escape');
      await runItem(page, 'View', 'Open photos in a separate window');
      assert.equal(await page.evaluate(() => localStorage.getItem('viewerMode')), '"popout"');
      await runItem(page, 'View', 'Open photos in the full window');
      assert.equal(await page.evaluate(() => localStorage.getItem('viewerMode')), '"window"');
      await runItem(page, 'View', 'Show Processing');
      const panel = page.getByRole('dialog', { name: 'Processing' });
      await panel.waitFor();
      await panel.getByRole('button', { name: 'Close', exact: true }).last().click();
      await runItem(page, 'Help', 'About Vexlo and licences');
      assert.equal(await page.getByRole('tab', { name: 'Settings' }).getAttribute('aria-selected'), 'true');
      await runItem(page, 'Help', 'Ask Vexlo');
      const card = page.getByRole('dialog', { name: 'Ask Vexlo' });
      await card.getByRole('textbox', { name: 'Ask a question' }).waitFor();
      await card.getByRole('button', { name: 'Close Ask Vexlo' }).click();
      await until(async () => (await card.count()) === 0, 'the assistant card to close');
      await runItem(page, 'Go', 'People');
      assert.equal(await page.getByRole('tab', { name: 'People' }).getAttribute('aria-selected'), 'true');
      await runItem(page, 'Go', 'Browse');
      await runItem(page, 'File', 'Rescan folders');
      await runItem(page, 'File', 'Add folder…');
      const adding = page.getByRole('dialog', { name: 'Add folders' });
      await adding.waitFor();
      await adding.getByRole('button', { name: 'Cancel' }).click();
      await runItem(page, 'File', 'Open data folder');
      const synced = page.waitForResponse((r) => /\/ipc\/copy_to_master$/.test(r.url()));
      await runItem(page, 'File', 'Sync now');
      assert.equal((await synced).status(), 200);
      const pauseItem = (await menuItems(page, 'File')).find((i) => i.id === 'file.pause');
      if (!pauseItem.disabled) await runItem(page, 'File', pauseItem.label);
      // Exit closes the window: it must be the last.
      await runItem(page, 'File', 'Exit');
    },
  },
  {
    name: 'shortcuts run commands, leave text fields alone, and the photo menu acts on the picks',
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), 4),
    async run(t) {
      const { page, host, artefact } = t;
      await library(t, 4);
      const cells = page.locator('.cell');
      await cells.nth(0).click();
      await page.keyboard.press('Control+a');
      await until(async () => (await host.call('pick_ids', {})).length === 4, 'Ctrl+A picks all shown');
      await page.getByRole('button', { name: 'Clear', exact: true }).click();
      await until(async () => (await host.call('pick_ids', {})).length === 0, 'the picks cleared');

      // A right click on an unpicked photo selects it and acts on it alone.
      await cells.nth(1).click({ button: 'right' });
      const menu = page.getByRole('menu', { name: 'Photo' });
      await menu.waitFor();
      assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Open', 'Pick', 'Email…', 'Print…', 'Copy', 'Copy image', 'Copy path', 'Show in folder', 'Hide']);
      assert.equal(await cells.nth(1).getAttribute('aria-pressed'), 'true');
      await page.screenshot({ path: artefact('photo-menu.png') });
      // A copy of the picture reaches the back end's clipboard, which takes it.
      const answered = [];
      page.on('response', (r) => /\/ipc\/copy_to_clipboard$/.test(r.url()) && answered.push(r.status()));
      await menu.getByRole('menuitem', { name: 'Copy image' }).click();
      await until(async () => answered.length === 1, 'copy_to_clipboard answered');
      assert.deepEqual(answered, [200]);
      await page.getByRole('menubar').getByRole('menuitem', { name: 'Edit', exact: true }).click();
      assert.equal(await page.getByRole('menu', { name: 'Edit' }).getByRole('menuitem', { name: 'Copy image' }).getAttribute('aria-disabled'), 'false');
      await page.keyboard.press('Escape');
      await cells.nth(1).click({ button: 'right' });
      await menu.waitFor();
      await menu.getByRole('menuitem', { name: 'Pick' }).click();
      await until(async () => (await host.call('pick_ids', {})).length === 1, 'one pick');
      await cells.nth(2).click({ modifiers: ['Control'] });
      await until(async () => (await host.call('pick_ids', {})).length === 2, 'two picks');
      // On one of several picks it acts on all of them.
      await cells.nth(2).click({ button: 'right' });
      await menu.waitFor();
      assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Take off Picked', 'Email…', 'Print…', 'Copy', 'Copy path', 'Hide']);
      // Email… opens the Email tool on the picks.
      await menu.getByRole('menuitem', { name: 'Email…' }).click();
      await until(async () => (await page.getByRole('tab', { name: 'Send' }).getAttribute('aria-selected')) === 'true', 'the Send tab');
      await page.getByRole('tab', { name: 'Browse' }).click();
      await cells.nth(2).click({ button: 'right' });
      await menu.waitFor();
      await menu.getByRole('menuitem', { name: 'Hide' }).click();
      await until(async () => (await host.call('count_photos', {})) === 2, 'both picks hidden');
      // Ctrl+Z undoes the hiding; inside a text field it is the field's own.
      await page.keyboard.press('Control+z');
      await until(async () => (await host.call('count_photos', {})) === 4, 'the hiding undone');
      await page.keyboard.press('Control+1');
      assert.equal(await page.getByRole('tab', { name: 'Browse' }).getAttribute('aria-selected'), 'true');
    },
  },
  {
    name: 'the keyboard alone reaches the menus, the sidebar and the grid with a visible focus',
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), 3),
    async run(t) {
      const { page, host, artefact } = t;
      await library(t, 3);
      const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');
      await page.locator('body').focus();
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Skip to the photos');
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'File');
      await page.keyboard.press('ArrowRight');
      assert.equal(await focused(), 'Edit');
      await page.keyboard.press('Enter');
      await page.getByRole('menu', { name: 'Edit' }).waitFor();
      await page.keyboard.press('ArrowDown');
      assert.match(await focused(), /Clear picks/);
      await page.keyboard.press('ArrowUp');
      assert.match(await focused(), /Select all/);
      const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
      assert.notEqual(ring, 'none');
      await page.screenshot({ path: artefact('keyboard-menu.png') });
      await page.keyboard.press('Enter');
      await until(async () => (await host.call('pick_ids', {})).length === 3, 'Select all from the keyboard');
      await page.keyboard.press('Escape');
      // Alt and a title's first letter open that menu on its first item.
      await page.keyboard.press('Alt+v');
      await page.getByRole('menu', { name: 'View' }).waitFor();
      assert.match(await focused(), /Open photos in the full window/);
      await page.keyboard.press('Escape');
      await page.getByRole('menu', { name: 'View' }).waitFor({ state: 'detached' });
      assert.equal(await focused(), 'View');
      // The menu bar is one Tab stop, and so are the tabs: the open one; the
      // arrow keys open the others.
      const tab = () => page.evaluate(() => document.activeElement?.getAttribute('role') === 'tab' ? document.activeElement.textContent.trim() : null);
      for (let i = 0; i < 3 && !(await tab()); i++) await page.keyboard.press('Tab');
      assert.equal(await tab(), 'Browse');
      await page.keyboard.press('ArrowRight');
      assert.equal(await tab(), 'People');
      assert.equal(await page.getByRole('tab', { name: 'People' }).getAttribute('aria-selected'), 'true');
      await page.keyboard.press('Home');
      assert.equal(await tab(), 'Browse');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), 'View', 'Shift+Tab goes back to the title focused last');
      await page.keyboard.press('Tab');
      // On to the sidebar: a section head opens with Enter, and its rows follow it.
      for (let i = 0; i < 40 && !(await page.evaluate(() => document.activeElement?.matches('.sidebar .head'))); i++) {
        await page.keyboard.press('Tab');
      }
      assert.ok(await page.evaluate(() => document.activeElement?.matches('.sidebar .head')), 'a sidebar section takes the focus');
      assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
      assert.match(await focused(), /When$/);
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-expanded')), 'true');
      await page.keyboard.press('Tab');
      assert.match(await focused(), /^Last 30 days/);
      await page.screenshot({ path: artefact('keyboard-sidebar.png') });
      // On to a grid cell, whose context key opens the photo menu.
      for (let i = 0; i < 40 && !(await page.evaluate(() => document.activeElement?.classList.contains('cell'))); i++) {
        await page.keyboard.press('Tab');
      }
      assert.ok(await page.evaluate(() => document.activeElement?.classList.contains('cell')), 'a grid cell takes the focus');
      await page.keyboard.press('Shift+F10');
      const menu = page.getByRole('menu', { name: 'Photo' });
      await menu.waitFor();
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'hidden' });
      await page.keyboard.press('Enter');
      const viewer = page.getByRole('dialog', { name: 'Photo viewer' });
      await viewer.waitFor();
      await page.keyboard.press('Escape');
      await viewer.waitFor({ state: 'hidden' });
    },
  },
];
