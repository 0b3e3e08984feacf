// The first-run flow on a library without folders.

import assert from 'node:assert/strict';

async function dialog(page, label) {
  const d = page.getByRole('dialog', { name: label });
  await d.waitFor({ state: 'visible', timeout: 15_000 });
  return d;
}

export default [
  {
    name: 'first run on an empty library walks through the introduction',
    async run({ page }) {
      let d = await dialog(page, 'Welcome to Vexlo');
      assert.ok(await d.getByText('Your files stay where they are.').isVisible());
      // Only what this build does: no cloud store that this computer has no way to reach.
      assert.doesNotMatch(await d.innerText(), /iCloud|Google Drive/);
      assert.equal(await d.getByRole('img', { name: 'Step 1 of 5' }).count(), 1);
      assert.equal(await d.getByRole('button', { name: 'Back' }).count(), 0);
      await d.getByRole('button', { name: 'Next' }).click();
      d = await dialog(page, 'What Vexlo enables');
      assert.equal(await d.getByRole('img', { name: 'Step 2 of 5' }).count(), 1);
      // Every part the list names is in this build.
      for (const part of ['Use the map', 'Trips:', 'People:', 'Auto tags', 'Send, Create and Clean up tools:']) {
        assert.equal(await d.getByText(part).count(), 1, part);
      }
      // Browsing names only the sidebar's own sections; places are on the map.
      assert.match(await d.getByRole('listitem').first().innerText(), /^Browse by date, folder, person or tag, or by trip\.$/);
      await d.getByRole('button', { name: 'Next' }).click();
      d = await dialog(page, 'Ask Vexlo');
      assert.equal(await d.getByRole('img', { name: 'Step 3 of 5' }).count(), 1);
      await d.getByRole('button', { name: 'Next' }).click();
      d = await dialog(page, 'Welcome to Vexlo');
      await d.getByRole('heading', { name: 'Where are your photos?' }).waitFor();
      assert.equal(await d.getByRole('img', { name: 'Step 4 of 5' }).count(), 1);
      // The wider search is offered once, and says nothing of another system's permissions.
      const more = d.getByRole('button', { name: 'Look for more' });
      assert.doesNotMatch(await more.getAttribute('title'), /macOS/);
      await more.click();
      await more.waitFor({ state: 'detached' });
      await d.getByRole('button', { name: 'Back' }).click();
      await dialog(page, 'Ask Vexlo');
      // The window underneath takes no input while the flow runs.
      assert.equal(await page.locator('.main[inert]').count(), 1);
    },
  },
  {
    name: 'an empty library starts without a console error, a placeholder text or a pointer to a missing part',
    async run({ page, artefact }) {
      const errors = [];
      page.on('console', (m) => m.type() === 'error' && errors.push(`${m.text()} ${m.location().url ?? ''}`));
      await page.reload();
      const shown = [];
      let d = await dialog(page, 'Welcome to Vexlo');
      await page.waitForTimeout(1500); // the start-up loads settle
      shown.push(await page.locator('body').innerText());
      await d.getByRole('button', { name: 'Next' }).click();
      d = await dialog(page, 'What Vexlo enables');
      shown.push(await page.locator('body').innerText());
      await d.getByRole('button', { name: 'Next' }).click();
      d = await dialog(page, 'Ask Vexlo');
      shown.push(await page.locator('body').innerText());
      await d.getByRole('button', { name: 'Next' }).click();
      d = await dialog(page, 'Welcome to Vexlo');
      await d.getByText('Vexlo did not find any photo folders. Add one below.').waitFor();
      shown.push(await page.locator('body').innerText());
      await page.screenshot({ path: artefact('first-run-folders.png') });
      for (const text of shown) {
        assert.doesNotMatch(text, /not available in this version/);
      }
      assert.deepEqual(errors, []);
    },
  },
  {
    name: 'skipping the folder step leaves the empty library with its add button',
    // The folder step lists the folder suggestions of the home folder.
    async run({ page }) {
      for (const label of ['Welcome to Vexlo', 'What Vexlo enables', 'Ask Vexlo']) {
        await (await dialog(page, label)).getByRole('button', { name: 'Next' }).click();
      }
      const d = await dialog(page, 'Welcome to Vexlo');
      await d.getByRole('heading', { name: 'Where are your photos?' }).waitFor();
      await d.getByRole('button', { name: 'Skip for now' }).click();
      await page.getByText('Add a folder of photos to get started.').waitFor();
      const add = page.getByRole('button', { name: 'Add photo folder…' });
      assert.equal(await add.getAttribute('title'), 'Choose a folder of photos and videos to add to the library');
      await add.click();
      const adding = await dialog(page, 'Add folders');
      await adding.getByRole('button', { name: 'Cancel' }).click();
      await page.getByText('Add a folder of photos to get started.').waitFor();
    },
  },
];
