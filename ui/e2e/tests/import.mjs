// The Import tool: a zip is looked into before anything is extracted, and a
// folder's photos are copied into the library filed by date.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { until, walk, writeJpegs } from '../fixtures.mjs';

const library = (work) => path.join(work, 'library');
const card = (work) => path.join(work, 'card');
const zipFile = (work) => path.join(work, 'holiday.zip');

/** A zip of two photos and one entry whose name climbs out of the folder. */
function writeZip(work) {
  const names = writeJpegs(path.join(work, 'zipped'), 3);
  const script = [
    'import sys, zipfile',
    'src, out = sys.argv[1], sys.argv[2]',
    'with zipfile.ZipFile(out, "w") as z:',
    '    z.write(f"{src}/IMG_00000.jpg", "trip/IMG_00000.jpg")',
    '    z.write(f"{src}/IMG_00001.jpg", "trip/IMG_00001.jpg")',
    '    z.write(f"{src}/IMG_00002.jpg", "../x.jpg")',
  ].join('\n');
  execFileSync('python3', ['-c', script, path.join(work, 'zipped'), zipFile(work)]);
  return names;
}

/** Three photos taken on 14 June 2019. */
function writeCard(work) {
  const names = writeJpegs(card(work), 3, 'DSC_');
  execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2019:06:14 10:00:00', card(work)]);
  return names;
}

/** Starts with one library folder, so the first run stays away. */
async function withLibrary(page, host, work) {
  mkdirSync(library(work), { recursive: true });
  await host.call('add_folder', { path: library(work) });
  await page.reload();
  await page.getByRole('tab', { name: 'Import/Export' }).click();
  await page.getByRole('heading', { name: 'Import' }).waitFor();
}

export default [
  {
    name: 'a zip holding an unsafe name is looked into, extracted into the Inbox, one picked photo kept and the rest discarded',
    setup: ({ work }) => writeZip(work),
    hostArgs: ({ work }) => ['--file-choice', zipFile(work)],
    async run({ page, host, work, artefact }) {
      await withLibrary(page, host, work);
      await page.screenshot({ path: artefact('import-tool.png') });
      await page.getByLabel('Import from:').selectOption({ label: 'A zip file…' });
      const look = page.getByRole('dialog', { name: 'Import zip' });
      await look.getByText('holiday.zip').waitFor();
      await look.getByText(/^2 photos, [\d.]+ KB\.$/).waitFor();
      await look.getByText('1 entry has an unsafe name and will be skipped.').waitFor();
      await look.getByText(/^Needs [\d.]+ KB\. [\d.]+ [KMGT]?B is free where the Inbox is\.$/).waitFor();
      await page.screenshot({ path: artefact('import-zip.png') });
      await look.getByRole('button', { name: 'Extract' }).click();

      const source = page.getByRole('dialog', { name: 'Import zip' });
      await source.getByText('Ready').waitFor({ timeout: 30_000 });
      await source.getByText('2 photos (', { exact: false }).waitFor();
      const sources = await host.call('import_sources', {});
      assert.equal(sources.length, 1);
      assert.ok(sources[0].inbox);
      const inboxDir = sources[0].path;
      assert.deepEqual(walk(inboxDir).sort(), ['trip/IMG_00000.jpg', 'trip/IMG_00001.jpg']);
      await page.screenshot({ path: artefact('import-zip-source.png') });

      // Pick one of the two in Browse, then import only that one: it moves out of the Inbox.
      await source.getByRole('button', { name: 'Browse' }).click();
      const cells = page.locator('.cell');
      await until(async () => (await cells.count()) === 2, 'the two new photos in Browse');
      await page.getByText('Folder “Pending import”').waitFor();
      const sidebar = page.getByRole('navigation', { name: 'Filters' });
      await sidebar.getByRole('button', { name: /^Folders/ }).click();
      assert.equal(await sidebar.getByRole('button', { name: /^Pending import/ }).getAttribute('aria-pressed'), 'true');
      await page.screenshot({ path: artefact('import-pending-browse.png') });
      await cells.first().locator('.pick[title="Pick"]').click();
      await until(async () => (await host.call('pick_ids', {})).length === 1, 'the pick');
      await page.getByRole('tab', { name: 'Import/Export' }).click();
      await source.getByText('Only picked (1)').waitFor();
      await source.getByLabel('Only picked (1)').check();
      await source.getByRole('button', { name: 'Import', exact: true }).click();
      await source.getByText(/^Imported 1 item \([\d.]+ (B|KB)\)\.$/).waitFor({ timeout: 30_000 });
      assert.equal(walk(library(work)).length, 1);
      assert.equal(walk(inboxDir).length, 1, 'the kept photo left the Inbox');
      await page.screenshot({ path: artefact('import-zip-kept.png') });

      await source.getByRole('button', { name: 'Done' }).click();
      await source.waitFor({ state: 'detached' });
      await until(async () => (await host.call('import_sources', {})).length === 0, 'the Inbox source to go');
      assert.ok(!existsSync(inboxDir), 'what was left of the extraction is removed');
      assert.ok(existsSync(zipFile(work)), 'the zip stays');
      assert.ok(await page.getByLabel('Import from:').isEnabled());
    },
  },
  {
    name: 'a folder of three photos is imported into date folders and the result is reported',
    setup: ({ work }) => writeCard(work),
    hostArgs: ({ work }) => ['--folder-choice', card(work)],
    async run({ page, host, work, artefact }) {
      await withLibrary(page, host, work);
      await page.getByLabel('Import from:').selectOption({ label: 'A folder…' });
      const d = page.getByRole('dialog', { name: 'Import photos' });
      await d.getByText('Ready').waitFor({ timeout: 30_000 });
      await d.getByText('3 photos (', { exact: false }).waitFor();
      assert.equal(await d.getByLabel('Into:').locator('option:checked').textContent(), `library (${library(work)})`);
      assert.equal(await page.getByLabel('Import from:').isDisabled(), true);
      await d.getByLabel('Subfolder:').fill('frame1');
      const choose = d.getByRole('button', { name: 'Choose a tag' });
      assert.equal(await choose.getAttribute('title'), 'Choose a tag to give every photo you import');
      await choose.click();
      await page.getByRole('textbox', { name: 'Find or create a tag' }).fill('summer');
      await page.getByText('+ Create tag “summer”').waitFor();
      await page.screenshot({ path: artefact('import-tag-picker.png') });
      await page.getByRole('textbox', { name: 'Find or create a tag' }).press('Enter');
      await d.getByRole('button', { name: 'Do not tag the photos you import' }).waitFor();
      await page.screenshot({ path: artefact('import-folder.png') });
      await d.getByRole('button', { name: 'Import', exact: true }).click();

      await d.getByText(/^Imported 3 items \([\d.]+ KB\)\.$/).waitFor({ timeout: 30_000 });
      await d.getByRole('button', { name: 'Done' }).waitFor();
      await page.screenshot({ path: artefact('import-folder-done.png') });
      const kept = walk(library(work)).sort();
      assert.deepEqual(kept, ['DSC_00000.jpg', 'DSC_00001.jpg', 'DSC_00002.jpg'].map((n) => path.join('frame1', '2019', '2019-06-14', n)));
      assert.equal(walk(card(work)).length, 3, 'the originals stay');
      // Nothing is new any more: the choices are closed, and say why.
      assert.equal(await d.getByRole('button', { name: 'Browse' }).getAttribute('title'), 'Nothing here is new');
      assert.ok(await d.getByLabel('Into:').isDisabled());
      assert.ok(await d.getByRole('button', { name: 'Import', exact: true }).isDisabled());
      await until(async () => (await host.call('user_tags', {})).some((t) => t.name === 'summer' && t.count === 3), 'the tag on the kept photos');

      await d.getByRole('button', { name: 'Done' }).click();
      await d.waitFor({ state: 'detached' });
      await until(async () => (await host.call('import_sources', {})).length === 0, 'the source to close');
      await until(async () => (await host.call('count_photos', {})) === 3, 'the kept photos in the library');
    },
  },
];
