// A file that brought Vexlo down while it was read: after the next start it
// is shown as unreadable, with its reason, in the grid and in the viewer,
// where the user may have it read again.

import assert from 'node:assert/strict';
import path from 'node:path';
import { startHost } from '../host.mjs';
import { until, writeJpegs } from '../fixtures.mjs';

const photos = (work) => path.join(work, 'photos');

export default [
  {
    name: 'a file that stopped Vexlo is shown as unreadable with its reason after the next start',
    models: false,
    // The pictures of the unreadable file are refused (500), as they must be.
    allowProblem: /^console error: Failed to load resource: .* 500 .*\/vexlo\/(grid|view)\/\d+\?/,
    async setup({ work, binary }) {
      const names = writeJpegs(photos(work), 3);
      // The run before: a decoder brings the program down on the second file.
      const faulty = await startHost(binary, work, ['--endpoint', 'models=http://127.0.0.1:9', '--abort-on-file', names[1]]);
      await faulty.call('scan_folders', { paths: [photos(work)] }).catch(() => {});
      const end = await faulty.exited;
      assert.equal(end.signal, 'SIGABRT', faulty.output());
    },
    async run({ page, host, artefact }) {
      // The page scans the library when it opens; the scan finishes this time.
      await until(async () => (await host.call('count_photos', {})) === 3, 'three items in the library');
      await page.reload();
      const bad = page.getByRole('button', { name: /IMG_00001\.jpg: Vexlo stopped while reading this file\.$/ });
      await bad.waitFor();
      assert.equal((await bad.innerText()).replace(/\s+/g, ' ').trim(), '⚠︎ Vexlo stopped while reading this file.');
      assert.equal(await bad.locator('.unreadable').getAttribute('title'),
        'Vexlo stopped while reading this file. Vexlo leaves it alone until the file changes.');
      // The two others are shown as pictures.
      await until(async () => (await page.locator('.cell img').count()) === 2, 'the other two pictures');
      await page.screenshot({ path: artefact('unreadable-grid.png') });

      await bad.dblclick();
      const viewer = page.getByRole('dialog', { name: 'Photo viewer' });
      await viewer.getByText('Vexlo stopped while reading this file.', { exact: true }).waitFor();
      await viewer.getByText('Vexlo leaves it alone until the file changes.').waitFor();
      assert.equal(await viewer.getByText("This photo couldn't be opened.").count(), 0);
      await page.screenshot({ path: artefact('unreadable-viewer.png') });

      // Asked to, Vexlo reads it again, and this time the picture comes.
      await viewer.getByRole('button', { name: 'Try again' }).click();
      await viewer.locator('img.picture').waitFor();
      assert.equal(await viewer.getByText('Vexlo stopped while reading this file.', { exact: true }).count(), 0);
      await until(async () => (await host.call('unreadable_among', { ids: [1, 2, 3] })).length === 0, 'no mark left');
      await page.screenshot({ path: artefact('unreadable-read-again.png') });
      await page.keyboard.press('Escape');
      await until(async () => (await page.locator('.cell img').count()) === 3, 'all three pictures in the grid');
      await page.screenshot({ path: artefact('unreadable-grid-after.png') });
    },
  },
];
