// The People page on a library whose photos the stand-in face models find
// two faces on each: red photos are one person, blue photos another.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { narrowShot, until, writeColourJpegs } from '../fixtures.mjs';

const COLOURS = ['#e01010', '#e41212', '#e81414', '#1020e0', '#1222e4', '#1424e8'];

// The stand-in image model judges the faces on flat colours to be artwork;
// the test takes that mark off in the library file, as a real model would
// have left it, and asks for a regrouping.
const SQL = `import sqlite3, sys
c = sqlite3.connect(sys.argv[1], timeout=30)
n = c.execute('SELECT COUNT(*) FROM faces').fetchone()[0]
c.execute('UPDATE faces SET art = 0')
c.commit()
print(n)`;

async function grouped({ host, work, page }) {
  await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
  const db = path.join(work, 'data', 'app.vexlo.desktop', 'vexlo.db');
  await until(async () => execFileSync('python3', ['-c', SQL, db]).toString().trim() === String(COLOURS.length * 2), 'the faces found', 90_000);
  await until(async () => (await host.call('tidy_faces', {})) !== null && (await host.call('face_overview', {})).groups === 2, 'two groups of faces', 30_000);
  await page.reload();
  // Faces found, nobody named: the sidebar sends the user to name them.
  const filters = page.getByRole('navigation', { name: 'Filters' });
  await filters.getByRole('button', { name: 'People' }).click();
  await filters.getByText('Nobody is named yet. Name people in the People tab and they will appear here.').waitFor();
  await filters.getByRole('button', { name: 'Name people…' }).click();
  assert.equal(await page.getByRole('tab', { name: 'People' }).getAttribute('aria-selected'), 'true');
}

export default [
  {
    name: 'the People page names a group, tidying the name, and undo takes the name back',
    setup: ({ work }) => writeColourJpegs(path.join(work, 'photos'), COLOURS),
    async run(t) {
      const { page, host, artefact } = t;
      await grouped(t);
      // Nobody is named: the page opens on "To name" with two cards.
      const toName = page.getByRole('button', { name: /^To name/ });
      await toName.waitFor();
      assert.equal(await toName.getAttribute('aria-pressed'), 'true');
      await page.getByRole('button', { name: 'See all 6 faces' }).first().waitFor();
      assert.equal(await page.getByRole('button', { name: 'See all 6 faces' }).count(), 2);
      await page.screenshot({ path: artefact('people-to-name.png') });
      await narrowShot(page, artefact('people-to-name-narrow.png'));

      await page.getByRole('button', { name: 'This is… ▾' }).first().click();
      const box = page.getByRole('textbox', { name: 'Who is this?' });
      await box.fill('mary-jane smith');
      await box.press('Enter');
      // The next card's chooser opens by itself, so the user can go on naming.
      await until(async () => (await page.getByRole('textbox', { name: 'Who is this?' }).count()) === 1, 'the next chooser open');
      await page.screenshot({ path: artefact('people-next-chooser.png') });
      await page.keyboard.press('Escape');
      const named = await host.call('list_face_people', { view: 'people' });
      assert.deepEqual(named.map((p) => p.name), ['Mary-Jane Smith']);

      await page.getByRole('button', { name: /^Named/ }).click();
      await page.locator('.people').getByText('Mary-Jane Smith', { exact: true }).waitFor();
      await page.getByRole('button', { name: 'See all 6 faces of Mary-Jane Smith' }).click();
      await page.getByRole('button', { name: 'Select this face' }).first().waitFor();
      assert.equal(await page.getByRole('button', { name: 'Select this face' }).count(), 6);
      await page.getByRole('button', { name: 'Select this face' }).first().click();
      await page.getByRole('button', { name: 'Select this face' }).nth(3).click({ modifiers: ['Shift'] });
      await page.getByText('4 selected').waitFor();
      await page.screenshot({ path: artefact('people-open-person.png') });
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: /^Named/ }).waitFor();

      // The name was the last change: undo takes it back and the page follows.
      const undo = page.getByRole('button', { name: 'Undo', exact: true });
      assert.match(await undo.getAttribute('title'), /^Undo: Named Mary-Jane Smith \(Ctrl\+Z\)$/);
      await page.keyboard.press('Control+z');
      await page.getByText('Nobody is named yet. Name a group in “To name”.').waitFor();
      assert.deepEqual(await host.call('list_face_people', { view: 'people' }), []);

      // Browse shows one person's photos; when the other group joins that person, Browse follows.
      const chooser = page.getByRole('button', { name: 'This is… ▾' });
      await toName.click();
      await chooser.first().click();
      await box.fill('Ann');
      await box.press('Enter');
      await until(async () => (await box.count()) === 1, 'the next chooser open');
      await page.keyboard.press('Escape');
      const count = page.locator('.browse > .bar > .count');
      const filters = page.getByRole('navigation', { name: 'Filters' });
      await page.getByRole('tab', { name: 'Browse' }).click();
      await filters.getByRole('button', { name: /^Ann/ }).click();
      await until(async () => (await count.innerText()) === '3 items', 'the photos of Ann');
      await page.getByRole('tab', { name: 'People' }).click();
      await chooser.first().click();
      await box.fill('ann');
      await box.press('Enter');
      await page.getByText('Nothing left to name.').waitFor();
      await until(async () => (await count.innerText()) === '6 items', 'Browse showing the faces that joined Ann');

      // Ignored faces: the chooser waits for a selection, then names the chosen face.
      await page.getByRole('button', { name: /^Named/ }).click();
      await page.getByRole('button', { name: 'See all 12 faces of Ann' }).click();
      await page.getByRole('button', { name: 'Select this face' }).first().click();
      await page.getByRole('button', { name: 'Select this face' }).nth(1).click({ modifiers: ['Shift'] });
      await chooser.click();
      await page.getByTitle(/^These are nobody to name/).click();
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: /^Ignored/ }).click();
      await until(async () => (await page.getByRole('button', { name: 'Select this face' }).count()) === 2, 'two ignored faces');
      assert.equal(await chooser.isDisabled(), true);
      await page.getByRole('button', { name: 'Select this face' }).first().click();
      await chooser.click();
      await box.fill('Bob');
      await box.press('Enter');
      await until(async () => (await page.getByRole('button', { name: 'Select this face' }).count()) === 1, 'one ignored face left');
      await page.screenshot({ path: artefact('people-ignored.png') });
      assert.deepEqual((await host.call('list_face_people', { view: 'people' })).map((p) => p.name).sort(), ['Ann', 'Bob']);
    },
  },
];
