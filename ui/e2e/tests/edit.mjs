// The Edit tool: a turn reaches the preview address and the stored recipe,
// a copy is saved beside the original through the save dialog, and Reset
// takes the stored edits off.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

export default [
  {
    name: 'turning a photo shows in its preview and is stored, a copy is saved beside it, and Reset clears the edits',
    async run({ page, host, work, artefact }) {
      const dir = path.join(work, 'photos');
      writeJpegs(dir, 2);
      await host.call('scan_folders', { paths: [dir] });
      await until(async () => (await host.call('count_photos', {})) === 2, 'two photos in the library');
      const ids = await host.call('list_filtered_ids', { order: 'newest' });
      await host.call('pick_many', { ids });
      const previews = [];
      page.on('request', (r) => /\/vexlo\/edit\//.test(r.url()) && previews.push(r.url()));
      await page.reload();
      await page.getByRole('tab', { name: 'Create' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Edit' }).click();

      const list = page.getByRole('complementary', { name: 'Photos to edit' });
      await list.getByText('2 photos').waitFor();
      const frame = page.getByRole('img', { name: 'The edited photo' });
      await frame.waitFor();
      const first = await list.locator('.tile.chosen').getAttribute('title');
      const name = /^Edit (.+)$/.exec(first)[1];
      const photo = (await host.call('photos_among', { ids, photosOnly: true, limit: 10 })).find((p) => p.path.endsWith(name));
      assert.ok(photo, `the chosen photo ${name} is in the library`);
      assert.ok(previews.some((u) => u.includes('t=0&f=0')), 'the first preview has no turn');
      await page.getByText('64 × 48 px').waitFor();
      await page.screenshot({ path: artefact('edit-photo.png') });

      // Dragging a corner crops; snapping back to the photo's own shape takes the crop off.
      const handle = await page.locator('.handle.se').boundingBox();
      await page.mouse.move(handle.x + 6, handle.y + 6);
      await page.mouse.down();
      await page.mouse.move(handle.x - 150, handle.y - 100, { steps: 5 });
      await page.mouse.up();
      await until(async () => (await host.call('edit_get', { id: photo.id }))?.crop !== null, 'the crop stored');
      await until(async () => previews.some((u) => /&cx=[\d.]+&cy=[\d.]+&cw=[\d.]+&ch=[\d.]+&/.test(u)), 'the sharp overlay of the crop');
      await page.locator('.frame img.sharp').waitFor();
      await page.screenshot({ path: artefact('edit-crop.png') });
      await page.getByRole('button', { name: 'Size to…' }).click();
      await page.getByRole('menuitem', { name: 'Original' }).click();
      await until(async () => (await host.call('edit_get', { id: photo.id })) === null, 'no crop stored for the whole picture');

      await page.getByRole('button', { name: 'Turn right' }).click();
      await until(async () => previews.some((u) => /[?&]t=1&/.test(u)), 'a preview with t=1');
      await page.getByText('48 × 64 px').waitFor();
      await until(async () => (await host.call('edit_get', { id: photo.id }))?.turn === 1, 'the turn stored');
      // Holding "\" shows the photo as it was, asking only for its size.
      await page.keyboard.down('Backslash');
      await page.locator('.stage img.plain').waitFor();
      assert.ok(previews.some((u) => /\/edit\/\d+\?e=\d+&v=/.test(u)), 'the original asked for by its size alone');
      await page.keyboard.up('Backslash');
      await frame.waitFor();
      await page.locator('button[aria-label="Undo"][title^="Undo: Turned the photo right"]').waitFor();
      await list.locator('.badge', { hasText: 'Edited' }).waitFor();
      await list.getByText('2 photos · 1 edited').waitFor();

      // The colour pop-up changes the recipe; Done closes it.
      await page.getByRole('button', { name: 'Color' }).click();
      await page.getByText('Warmth (blue to yellow)').waitFor();
      await page.getByLabel('Black and white').check();
      await page.screenshot({ path: artefact('edit-colour.png') });
      await page.getByRole('button', { name: 'Done' }).click();
      await until(async () => (await host.call('edit_get', { id: photo.id }))?.mono === true, 'black and white stored');
      await until(async () => previews.some((u) => /&m=1&/.test(u)), 'a preview in black and white');

      await page.getByRole('button', { name: 'Save', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Save the edited photo' });
      const base = name.replace(/\.jpg$/, '');
      assert.equal(await dialog.getByRole('textbox').first().inputValue(), `${base} (edited)`);
      assert.ok(await dialog.getByLabel('Beside the original').isChecked());
      await dialog.getByText(dir).waitFor();
      await dialog.getByText('Keep the original date').waitFor();
      await page.screenshot({ path: artefact('edit-save-dialog.png') });
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByText(`Saved ${base} (edited).jpg beside the original.`).waitFor();
      await page.getByRole('button', { name: 'Show folder' }).waitFor();
      assert.ok(existsSync(path.join(dir, `${base} (edited).jpg`)), 'the copy is beside the original');
      await page.screenshot({ path: artefact('edit-saved.png') });

      // Reset takes the edits off; Undo puts them back, and a second Reset clears them for good.
      const reset = page.getByRole('button', { name: 'Reset' });
      await reset.click();
      await until(async () => (await host.call('edit_get', { id: photo.id })) === null, 'the edits taken off');
      await until(async () => (await list.locator('.badge').count()) === 0, 'the Edited mark gone');
      await page.getByText('64 × 48 px').waitFor();
      await page.locator('button[aria-label="Undo"][title^="Undo: Took the edits off the photo"]').click();
      await until(async () => (await host.call('edit_get', { id: photo.id }))?.mono === true, 'the edits back');
      await page.getByText('48 × 64 px').waitFor();
      await reset.click();
      await until(async () => (await host.call('edit_get', { id: photo.id })) === null, 'the edits taken off again');
      assert.ok(await reset.isDisabled(), 'nothing left to reset');
    },
  },
];
