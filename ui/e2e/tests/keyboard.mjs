// The grid and the viewer with the keyboard alone: the first Tab stop skips
// to the grid, whose cells are one stop each, arrow keys walk them past the drawn rows, Space picks, Enter
// opens, and Tab stays inside the viewer until Escape brings the grid back.

import assert from 'node:assert/strict';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

const COUNT = 1500;
const TOTAL = COUNT.toLocaleString('en-US');

/** What has the focus, as far as the walk cares. */
function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    const scroller = document.querySelector('.scroller');
    const box = e?.getBoundingClientRect();
    const view = scroller?.getBoundingClientRect();
    return {
      cell: e?.matches('.scroller .cell') ?? false,
      index: Number(e?.getAttribute('data-index') ?? -1),
      inViewer: Boolean(e?.closest('[role="dialog"]')),
      what: e ? `${e.tagName} ${e.getAttribute('aria-label') ?? e.textContent?.trim() ?? ''}` : 'nothing',
      shown: Boolean(box && view && box.top >= view.top && box.bottom <= view.bottom),
      focusRing: e ? getComputedStyle(e, '::before').boxShadow : '',
      outline: e ? getComputedStyle(e).outlineStyle : 'none',
    };
  });
}

export default [
  {
    name: 'the grid and the viewer can be used with the keyboard alone',
    // A large library: analysing it would only hold up the scan this waits for.
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), COUNT),
    async run({ page, host, work, artefact }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === COUNT, `${COUNT} photos in the library`);
      await page.reload();
      await page.getByText(`${TOTAL} items`).first().waitFor({ timeout: 20_000 });
      await until(async () => /IMG_/.test((await page.locator('.cell').first().getAttribute('aria-label')) ?? ''), 'the first page');

      // The first Tab stop from the top of the page skips to the first cell.
      await page.keyboard.press('Tab');
      const skip = page.getByRole('button', { name: 'Skip to the photos' });
      assert.equal(await skip.evaluate((e) => e === document.activeElement), true);
      const box = await skip.boundingBox();
      assert.ok(box && box.y >= 0, 'the skip link shows while it has the focus');
      await page.screenshot({ path: artefact('keyboard-skip.png') });
      await page.keyboard.press('Enter');
      let f = await focused(page);
      assert.ok(f.cell, `the skip link left the focus on ${f.what}`);
      assert.equal(f.index, 0);
      assert.notEqual(f.focusRing, 'none', 'the focused cell shows its ring');
      // One stop per cell: nothing inside a cell takes the focus.
      assert.equal(await page.locator('.scroller .cell :is(button, a, input, [tabindex])').count(), 0);
      await page.keyboard.press('Tab');
      assert.equal((await focused(page)).index, 1);
      await page.keyboard.press('Shift+Tab');
      assert.equal((await focused(page)).index, 0);

      const columns = await page.locator('.scroller .cell').evaluateAll((cells) => {
        const top = cells[0].style.top;
        return cells.filter((c) => c.style.top === top).length;
      });
      assert.ok(columns > 1, `${columns} columns`);

      // Arrows move and select; down runs past the rows drawn at first.
      await page.keyboard.press('ArrowRight');
      assert.equal((await focused(page)).index, 1);
      await page.keyboard.press('ArrowDown');
      assert.equal((await focused(page)).index, 1 + columns);
      await page.keyboard.press('ArrowLeft');
      assert.equal((await focused(page)).index, columns);
      const rows = 20;
      for (let i = 0; i < rows; i++) await page.keyboard.press('ArrowDown');
      const far = columns * (rows + 1);
      f = await focused(page);
      assert.equal(f.index, far);
      assert.ok(f.shown, 'the focused cell is scrolled into view');
      assert.ok(await page.locator('.scroller').evaluate((e) => e.scrollTop > 0));
      assert.equal(await page.locator('.cell.selected').getAttribute('data-index'), String(far));

      // Space picks the focused cell, and again takes it off.
      await page.keyboard.press('Space');
      await page.getByText('Picked ★ 1').waitFor();
      const cell = page.locator(`.scroller .cell[data-index="${far}"]`);
      await cell.locator('.pick[title="Take off Picked"]').waitFor();
      await until(async () => (await host.call('pick_ids', {})).length === 1, 'the pick to reach the library');
      // The bar of the picks takes room above the grid; the cell stays in view.
      await until(async () => (await focused(page)).shown, 'the picked cell in view under the new bar');
      assert.equal((await focused(page)).index, far, 'picking keeps the focus');
      await page.screenshot({ path: artefact('keyboard-grid.png') });

      // Enter opens the viewer; Tab and Shift+Tab go round inside it.
      await page.keyboard.press('Enter');
      const viewer = page.getByRole('dialog', { name: 'Photo viewer' });
      await viewer.getByText(`${(far + 1).toLocaleString('en-US')} / ${TOTAL}`).waitFor();
      assert.ok((await focused(page)).inViewer, 'the viewer takes the focus');
      const seen = new Set();
      for (let i = 0; i < 14; i++) {
        await page.keyboard.press('Tab');
        f = await focused(page);
        assert.ok(f.inViewer, `Tab left the viewer for ${f.what}`);
        assert.notEqual(f.outline, 'none', `${f.what} shows no focus`);
        seen.add(f.what);
      }
      assert.ok(seen.size >= 4, `Tab went round ${[...seen].join(', ')}`);
      await page.screenshot({ path: artefact('keyboard-viewer.png') });
      for (let i = 0; i < 14; i++) {
        await page.keyboard.press('Shift+Tab');
        f = await focused(page);
        assert.ok(f.inViewer, `Shift+Tab left the viewer for ${f.what}`);
      }
      await page.keyboard.press('ArrowRight');
      await viewer.getByText(`${(far + 2).toLocaleString('en-US')} / ${TOTAL}`).waitFor();

      // Escape closes it; the focus is back on the cell shown last.
      await page.keyboard.press('Escape');
      await viewer.waitFor({ state: 'detached' });
      await until(async () => (await focused(page)).index === far + 1, 'the focus back on the last shown cell');
      assert.equal(await page.locator('.cell.selected').getAttribute('data-index'), String(far + 1));
      await page.keyboard.press('ArrowRight');
      assert.equal((await focused(page)).index, far + 2);
    },
  },
];
