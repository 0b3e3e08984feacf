// The Collage tool: a photo dropped from the list makes one frame, the page
// is kept by the back end, and saving writes the file the back end names.
// Templates, Layout and undo work on the same document.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

async function openCollage(page, host, work, n) {
  const dir = path.join(work, 'photos');
  writeJpegs(dir, n);
  await host.call('scan_folders', { paths: [dir] });
  await until(async () => (await host.call('count_photos', {})) === n, `${n} photos in the library`);
  const ids = await host.call('list_filtered_ids', { order: 'newest' });
  await host.call('pick_many', { ids });
  await page.reload();
  await page.getByRole('tab', { name: 'Create' }).click();
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Collage' }).click();
  const list = page.getByRole('complementary', { name: 'Photos to use' });
  await until(async () => (await list.locator('.tile').count()) === n, `the ${n} photos in the list`);
  return { ids, list, canvas: page.getByRole('region', { name: 'Collage page' }) };
}

const storedDoc = async (host) => JSON.parse((await host.call('get_collage', {})) ?? 'null');

export default [
  {
    name: 'a photo dropped on the collage makes one frame, and saving writes the file the back end names',
    hostArgs: ({ work }) => ['--folder-choice', path.join(work, 'out')],
    async setup({ work }) {
      mkdirSync(path.join(work, 'out'), { recursive: true });
    },
    async run({ page, host, work, artefact }) {
      const { list, canvas } = await openCollage(page, host, work, 3);
      await page.getByText('Drag photos here from the list, or press the ⚙ button above to start from a template.').waitFor();
      assert.ok(await page.getByRole('button', { name: 'Save' }).isDisabled());
      await page.screenshot({ path: artefact('collage-empty.png') });

      const tile = list.locator('.tile').first();
      const photoId = Number(await tile.getAttribute('data-id'));
      await tile.dragTo(canvas, { targetPosition: { x: 120, y: 160 } });
      await until(async () => (await canvas.locator('.frame').count()) === 1, 'one frame on the page');
      await page.getByText('Selected photo').waitFor();
      await list.getByText('3 photos · 1 on the page').waitFor();
      await until(async () => (await storedDoc(host))?.frames?.length === 1, 'the document kept with one frame');
      const doc = await storedDoc(host);
      assert.equal(doc.v, 1);
      assert.equal(doc.frames[0].photo, photoId);
      // A quarter of the page's area, of the photo's 4:3 shape.
      const f = doc.frames[0];
      assert.ok(Math.abs(f.w * f.h - 0.25) < 1e-6, `frame area ${f.w * f.h}`);

      // Something that is not a photo id dropped on the page does nothing.
      await canvas.evaluate((el) => {
        const dt = new DataTransfer();
        dt.setData('application/x-vexlo-photo', 'not a photo');
        el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: 300, clientY: 300 }));
      });
      assert.equal(await canvas.locator('.frame').count(), 1);
      await page.screenshot({ path: artefact('collage-one-frame.png') });

      await page.getByRole('button', { name: 'Save' }).click();
      const dialog = page.getByRole('dialog', { name: 'Save the collage' });
      const name = dialog.getByRole('textbox').first();
      assert.match(await name.inputValue(), /^collage_\d{4}-\d\d-\d\d$/);
      await name.fill('Summer page');
      // The folder dialog is titled, and opens at the folder chosen before.
      const folderDialogs = [];
      page.on('request', (r) => r.url().endsWith('/shell/choose_folder') && folderDialogs.push(r.postDataJSON()));
      await dialog.getByRole('button', { name: 'Browse' }).click();
      await dialog.getByText(path.join(work, 'out')).waitFor();
      await dialog.getByRole('button', { name: 'Browse' }).click();
      await until(async () => folderDialogs.length === 2, 'the second folder dialog');
      assert.deepEqual(folderDialogs[1], { title: 'Choose a folder to save in', start: path.join(work, 'out') });
      assert.equal(folderDialogs[0].title, 'Choose a folder to save in');
      // The tag is chosen with the tag picker, which only hands the name over.
      const choose = dialog.getByRole('button', { name: 'Choose a tag' });
      assert.equal(await choose.getAttribute('title'), 'Choose a tag to give the new picture');
      await choose.click();
      await page.getByRole('textbox', { name: 'Find or create a tag' }).fill('Collages');
      await page.getByRole('textbox', { name: 'Find or create a tag' }).press('Enter');
      await dialog.getByRole('button', { name: 'Do not tag the new picture' }).waitFor();
      assert.deepEqual(await host.call('user_tags', {}), [], 'choosing a tag tags nothing yet');
      await page.screenshot({ path: artefact('collage-save.png') });
      // A collage has no original: no place beside it and no date to keep.
      assert.equal(await dialog.getByText('Beside the original').count(), 0);
      assert.equal(await dialog.getByText('Keep the original date').count(), 0);
      const reply = page.waitForResponse((r) => r.url().endsWith('/ipc/save_collage'));
      await dialog.getByRole('button', { name: 'Save' }).click();
      const answer = await reply;
      const sent = answer.request().postDataJSON();
      assert.equal(sent.choice.today, null);
      assert.equal(sent.choice.tag, 'Collages');
      assert.equal(sent.args.frames.length, 1);
      assert.equal(sent.args.dpi, 300);
      const written = JSON.parse(await answer.text());
      await dialog.waitFor({ state: 'detached' });
      await page.getByText('Saved.').waitFor();
      assert.equal(written, path.join(work, 'out', 'Summer page.jpg'));
      assert.ok(existsSync(written));
      const bytes = readFileSync(written);
      assert.equal(bytes.readUInt16BE(0), 0xffd8, 'a JPEG file');
    },
  },
  {
    name: 'a collage starts from a template, is laid out, undone step by step and kept over a reload',
    async run({ page, host, work, artefact }) {
      const { canvas } = await openCollage(page, host, work, 4);
      await page.getByRole('button', { name: 'Collage settings' }).click();
      const settings = page.getByRole('dialog', { name: 'Collage settings' });
      await settings.getByText('A template arranges 4 photos').waitFor();
      // Settings show on the page at once; Cancel puts them back.
      await settings.getByLabel('Paper').selectOption('a4');
      await settings.getByLabel('Landscape').check();
      await page.getByText('A4 · landscape · 3,508 × 2,480 px · 300 dpi').waitFor();
      await settings.getByRole('button', { name: 'Background', exact: true }).click();
      await page.getByRole('dialog', { name: 'Background colours' }).getByRole('button', { name: 'Navy' }).click();
      await page.screenshot({ path: artefact('collage-colours.png') });
      await until(async () => (await storedDoc(host))?.background === '#173f99', 'the background kept');
      await settings.getByRole('button', { name: 'Cancel' }).click();
      await until(async () => (await storedDoc(host))?.background === '#ffffff', 'the background put back');
      await page.getByText(/^8 × 10 in · portrait|^20 × 30 cm · portrait/).waitFor();

      await page.getByRole('button', { name: 'Collage settings' }).click();
      await settings.getByRole('button', { name: 'A template' }).click();
      await page.screenshot({ path: artefact('collage-settings.png') });
      const templates = await host.call('collage_templates', {});
      const two = templates.find((t) => t.cells.length === 2);
      await settings.getByRole('button', { name: two.label, exact: true }).click();
      await settings.waitFor({ state: 'detached' });
      await until(async () => (await canvas.locator('.frame').count()) === 2, 'two frames from the template');
      await page.getByText('Vexlo used the first 2 photos.').waitFor();

      // Layout arranges them; undo puts the template's places back, then the empty page.
      const places = async () => (await storedDoc(host))?.frames?.map((f) => [f.x, f.y, f.w, f.h].map((v) => v.toFixed(4)).join(' ')) ?? [];
      await until(async () => (await places()).length === 2, 'the template kept');
      const fromTemplate = await places();
      await page.getByRole('button', { name: 'Layout' }).click();
      await until(async () => JSON.stringify(await places()) !== JSON.stringify(fromTemplate), 'the layout kept');
      await page.screenshot({ path: artefact('collage-layout.png') });
      await page.getByRole('button', { name: 'Undo' }).hover();
      await until(async () => (await page.getByRole('button', { name: 'Undo' }).getAttribute('title')) === 'Undo: Arranged the collage (Ctrl+Z)', 'the undo label');
      await page.getByRole('button', { name: 'Undo' }).click();
      await until(async () => JSON.stringify(await places()) === JSON.stringify(fromTemplate), 'the template places back');
      await page.getByRole('button', { name: 'Undo' }).click();
      await until(async () => (await canvas.locator('.frame').count()) === 0, 'the empty page back');
      await page.getByRole('button', { name: 'Redo' }).click();
      await until(async () => (await canvas.locator('.frame').count()) === 2, 'the template again');

      // The Delete key takes the chosen photo off; the page is the same after a reload.
      await canvas.locator('.frame').first().click();
      await page.keyboard.press('Delete');
      await until(async () => (await storedDoc(host))?.frames?.length === 1, 'one frame kept');
      await page.reload();
      await page.getByRole('tab', { name: 'Create' }).click();
      await until(async () => (await page.getByRole('region', { name: 'Collage page' }).locator('.frame').count()) === 1, 'one frame after the reload');
      await page.screenshot({ path: artefact('collage-reloaded.png') });
    },
  },
  {
    name: 'on the collage page a moved photo fills the free space, a Ctrl-release swaps two photos, a double-click crops and a handle resizes',
    async run({ page, host, work, artefact }) {
      const { list, canvas } = await openCollage(page, host, work, 2);
      const tiles = list.locator('.tile');
      const first = Number(await tiles.nth(0).getAttribute('data-id'));
      const second = Number(await tiles.nth(1).getAttribute('data-id'));
      const box = await canvas.boundingBox();
      const at = (f, dx = 0.5, dy = 0.5) => ({ x: box.x + (f.x + f.w * dx) * box.width, y: box.y + (f.y + f.h * dy) * box.height });
      const frames = async () => (await storedDoc(host))?.frames ?? [];

      // A double-click puts the photo in the first free place; moved to the middle of the empty page it fills the width.
      await tiles.nth(0).dblclick();
      await until(async () => (await frames()).length === 1, 'one frame kept');
      const [a] = await frames();
      assert.deepEqual([a.photo, a.x, a.y], [first, 0, 0]);
      const pa = at(a);
      await page.mouse.move(pa.x, pa.y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 10 });
      await canvas.locator('.landing').waitFor();
      await page.screenshot({ path: artefact('collage-landing.png') });
      await page.mouse.up();
      await until(async () => (await frames())[0].w > 0.95, 'the moved frame filling the width');
      await until(async () => (await page.getByRole('button', { name: 'Undo' }).getAttribute('title')) === 'Undo: Moved a photo (Ctrl+Z)', 'one undo step for the move');

      // Ctrl held on release over the other frame: the photos change places, the moved frame goes back.
      await tiles.nth(1).dblclick();
      await until(async () => (await frames()).length === 2, 'two frames kept');
      const [filled, b] = await frames();
      assert.equal(b.photo, second);
      const pb = at(b);
      await page.mouse.move(pb.x, pb.y);
      await page.mouse.down();
      await page.mouse.move(at(filled, 0.5, 0.2).x, at(filled, 0.5, 0.2).y, { steps: 8 });
      await page.keyboard.down('Control');
      await page.mouse.up();
      await page.keyboard.up('Control');
      await until(async () => (await frames())[0].photo === second, 'the photos swapped');
      const swapped = await frames();
      assert.deepEqual([swapped[1].photo, swapped[1].x, swapped[1].y], [first, b.x, b.y]);
      await page.getByRole('button', { name: 'Undo' }).click();
      await until(async () => (await frames())[0].photo === first, 'the swap undone');

      // Crop mode: the wheel zooms the picture in its frame, Escape ends it.
      const pm = at((await frames())[0], 0.5, 0.1);
      await page.mouse.dblclick(pm.x, pm.y);
      await page.getByText('Drag to move the photo, scroll to zoom, Esc to finish').waitFor();
      await page.mouse.wheel(0, -100);
      await until(async () => (await storedDoc(host)).frames.find((x) => x.id === a.id).zoom > 1.05, 'the photo zoomed');
      await page.screenshot({ path: artefact('collage-crop.png') });
      await page.keyboard.press('Escape');
      await page.getByText('Drag to move the photo, scroll to zoom, Esc to finish').waitFor({ state: 'detached' });

      // The bottom handle moves only the bottom edge.
      const before = (await frames())[0];
      const handle = at(before, 0.5, 1);
      await page.mouse.move(handle.x, handle.y);
      await page.mouse.down();
      await page.mouse.move(handle.x, handle.y - 60, { steps: 6 });
      await page.mouse.up();
      await until(async () => (await frames())[0].h < before.h - 0.05, 'the frame made shorter');
      const after = (await frames())[0];
      assert.deepEqual([after.x, after.y, after.w], [before.x, before.y, before.w]);
    },
  },
];
