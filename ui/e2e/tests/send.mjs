// The Send tools: the To check of Email and what it sends, Share's limit,
// hand-off and link with its upload progress, and Print laying the pictures
// out before the print dialog.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { LINK, startFakeDrive } from '../fake-drive.mjs';
import { narrowShot, until, writeJpegs } from '../fixtures.mjs';

/** `n` photos in the library, all picked, and the Send tab open on `tool`. */
async function withPicked(page, host, work, n, tool) {
  const dir = path.join(work, 'photos');
  writeJpegs(dir, n);
  await host.call('scan_folders', { paths: [dir] });
  await until(async () => (await host.call('count_photos', {})) === n, `${n} photos in the library`);
  const ids = await host.call('list_filtered_ids', { order: 'newest' });
  await host.call('pick_many', { ids });
  await openTool(page, tool, n);
  return ids;
}

/** The page afresh on the Send tool, with `picked` photos picked. */
async function openTool(page, tool, picked) {
  await page.reload();
  await page.getByRole('tab', { name: 'Send' }).click();
  await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: tool }).click();
  await page.getByRole('group', { name: 'Working on:' }).getByRole('button', { name: `★ Picked (${picked})` }).waitFor();
}

let drive = null;

export default [
  {
    name: 'Email checks the To field before it opens an email with the photos as they are',
    async run({ page, host, work, artefact }) {
      const ids = await withPicked(page, host, work, 3, 'Email');
      const side = page.getByRole('complementary', { name: 'Email' });
      await side.getByRole('heading', { name: 'Sending 3 photos' }).waitFor();
      await side.getByText('We think they will fit in a single email.').waitFor();
      assert.ok(await side.getByRole('radio', { name: /^Send as is/ }).isChecked());
      assert.equal(await side.getByRole('radio', { name: /^Send a link/ }).count(), 0);

      await side.getByLabel('To (optional)').fill('ann@example.com, bob@localhost');
      await side.getByRole('button', { name: 'Email' }).click();
      await side.getByText('“bob@localhost” is not an email address.').waitFor();
      await page.screenshot({ path: artefact('send-email-bad-address.png') });
      await side.getByLabel('To (optional)').fill('ann@example.com');
      assert.equal(await side.getByText('“bob@localhost” is not an email address.').count(), 0);

      await side.getByRole('radio', { name: /^Make them smaller/ }).check();
      await side.getByLabel('Subject').fill('Our trip');
      const sent = page.waitForRequest((r) => r.url().endsWith('/ipc/email_photos'));
      const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/email_photos'));
      await side.getByRole('button', { name: 'Email' }).click();
      const body = JSON.parse((await sent).postData() ?? '{}');
      assert.deepEqual(
        { ids: [...body.ids].sort(), mode: body.mode, limitMb: body.limitMb, subject: body.subject, to: body.to },
        { ids: [...ids].sort(), mode: 'smaller', limitMb: 20, subject: 'Our trip', to: 'ann@example.com' },
      );
      assert.equal((await answered).status(), 200);
      await side.getByRole('button', { name: 'Email' }).and(page.locator(':enabled')).waitFor();
      await page.screenshot({ path: artefact('send-email.png') });
    },
  },
  {
    name: 'Email offers smaller copies or a link for a photo too big for the limit, and the link needs OneDrive',
    async run({ page, host, work, artefact }) {
      const dir = path.join(work, 'big');
      mkdirSync(dir, { recursive: true });
      execFileSync('convert', ['-size', '1500x1500', 'xc:', '+noise', 'Random', '-quality', '95', path.join(dir, 'BIG.jpg')]);
      await host.call('scan_folders', { paths: [dir] });
      await until(async () => (await host.call('count_photos', {})) === 1, 'the photo in the library');
      await host.call('pick_many', { ids: await host.call('list_filtered_ids', { order: 'newest' }) });
      await page.evaluate(() => localStorage.setItem('emailLimitMb', '1'));
      await page.reload();
      await page.getByRole('tab', { name: 'Send' }).click();
      const side = page.getByRole('complementary', { name: 'Email' });
      await side.getByRole('heading', { name: 'Sending 1 photo' }).waitFor();
      await side.getByText('Email services usually accept about 1 MB in a message').waitFor();
      assert.deepEqual(await side.getByRole('radio').evaluateAll((rs) => rs.map((r) => r.value)), ['smaller', 'link', 'asis']);
      assert.ok(await side.getByRole('radio', { name: /^Make them smaller/ }).isChecked());
      await side.getByText('One email with everything as it is. It may be refused.').waitFor();

      await side.getByRole('radio', { name: /^Send a link/ }).check();
      await side.getByText('OneDrive is not connected.').waitFor();
      const email = side.getByRole('button', { name: 'Email' });
      assert.ok(await email.isDisabled());
      assert.equal(await email.getAttribute('title'), 'Make a view-only link and open a new email with it.');
      await page.screenshot({ path: artefact('send-email-too-big.png') });
      await narrowShot(page, artefact('send-email-too-big-narrow.png'));
    },
  },
  {
    name: 'Share holds back 101 items, hands fewer to other programs, and shows the upload while it makes a link',
    async setup() {
      drive = await startFakeDrive({ approved: true, holdUploads: true });
    },
    hostArgs: () => drive.hostArgs(),
    async run({ page, host, work, artefact }) {
      try {
        const ids = await withPicked(page, host, work, 101, 'Share');
        const side = page.getByRole('complementary', { name: 'Share' });
        await side.getByText('101 photos or videos to share.').waitFor();
        await side.getByText('Up to 100 can be shared at a time. Pick fewer.').waitFor();
        assert.ok(await side.getByRole('button', { name: 'Get link' }).isDisabled());
        assert.ok(await side.getByRole('button', { name: 'Share…' }).isDisabled());
        await page.screenshot({ path: artefact('send-share-too-many.png') });

        await host.call('clear_picks');
        await host.call('pick_many', { ids: ids.slice(0, 2) });
        await host.call('onedrive_connect');
        await openTool(page, 'Share', 2);
        await side.getByText('2 photos or videos to share.').waitFor();
        assert.equal(await side.getByText('Up to 100 can be shared').count(), 0);
        await side.getByText('Opens a new e-mail in your mail program with the files attached.').waitFor();
        const shared = page.waitForResponse((r) => r.url().endsWith('/ipc/share_photos'));
        await side.getByRole('button', { name: 'Share…' }).click();
        assert.equal((await shared).status(), 200);

        await side.getByText('A view-only OneDrive link that anyone can open. The files are copied to your OneDrive first.').waitFor();
        await side.getByRole('button', { name: 'Get link' }).click();
        await side.getByText(/^Uploading IMG_\d{5}\.jpg: /).waitFor();
        assert.ok(await side.getByRole('button', { name: 'Working…' }).isDisabled());
        await side.getByRole('button', { name: 'Stop' }).waitFor();
        await page.screenshot({ path: artefact('send-share-uploading.png') });

        drive.release();
        const link = side.getByRole('link', { name: LINK });
        await link.waitFor();
        assert.equal(drive.uploads.length, 2);
        assert.equal(await side.getByText(/^Uploading/).count(), 0, 'the progress goes with the upload');
        await link.click();
        await until(async () => host.output().includes(`[hand-off] open ${LINK} `), 'the link handed to the recording opener');
        await side.getByRole('button', { name: 'Copy' }).click();
        await side.getByRole('button', { name: 'Copied' }).waitFor();
        await page.screenshot({ path: artefact('send-share-link.png') });
        await narrowShot(page, artefact('send-share-link-narrow.png'));
      } finally {
        await drive.close();
      }
    },
  },
  {
    name: 'Print lays the pictures out, four to a page, and opens the print dialog',
    async run({ page, host, work, artefact }) {
      await withPicked(page, host, work, 5, 'Print');
      const side = page.getByRole('complementary', { name: 'Print' });
      await side.getByText('5 pages. The first is shown above.').waitFor();
      await side.getByText('5 photos shown here.').waitFor();
      await side.getByLabel('Photos per page').selectOption('4');
      await side.getByText('2 pages. The first is shown above.').waitFor();
      await side.getByLabel('Print the file name and date').check();
      await side.getByLabel('Margin (mm)').fill('45');
      await side.getByLabel('Margin (mm)').press('Tab');
      assert.equal(await side.getByLabel('Margin (mm)').inputValue(), '30');
      const preview = side.getByLabel('The first page');
      await until(async () => (await preview.locator('img').evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).length)) === 4,
        'the four pictures of the first page');
      await page.screenshot({ path: artefact('send-print.png') });
      await narrowShot(page, artefact('send-print-narrow.png'));

      const printed = page.waitForResponse((r) => r.url().endsWith('/ipc/print_page'));
      await side.getByRole('button', { name: 'Print…' }).click();
      assert.equal((await printed).status(), 200);
      await side.getByRole('button', { name: 'Print…' }).and(page.locator(':enabled')).waitFor();
      assert.equal(await page.locator('.print-pages').count(), 0);
      assert.equal(await side.locator('.error').count(), 0);
    },
  },
];
