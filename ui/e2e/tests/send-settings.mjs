// The Email and OneDrive pages of Settings: the message size limit, and the
// device-code sign-in against a fake sign-in and drive service on 127.0.0.1.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startFakeDrive } from '../fake-drive.mjs';

let drive = null;

export default [
  {
    name: 'the Email page keeps the size limit, and OneDrive connects with a code and disconnects',
    async setup() {
      drive = await startFakeDrive();
    },
    hostArgs: () => drive.hostArgs(),
    async run({ page, host, work, artefact }) {
      try {
        // One library folder, so the first run stays away.
        mkdirSync(path.join(work, 'library'), { recursive: true });
        await host.call('add_folder', { path: path.join(work, 'library') });
        await page.evaluate(() => localStorage.setItem('emailLimitMb', '12'));
        await page.reload();
        await page.getByRole('tab', { name: 'Settings' }).click();
        const nav = page.getByRole('navigation', { name: 'Settings' });
        await nav.getByRole('button', { name: 'Email' }).click();
        const limit = page.getByLabel('Size limit of one message:');
        assert.deepEqual(await limit.locator('option').allTextContents(), ['10 MB', '12 MB', '15 MB', '20 MB', '25 MB', '35 MB']);
        await page.getByText('so photos totalling 9 MB fit in a 12 MB limit.').waitFor();
        await limit.selectOption('25');
        await page.getByText('so photos totalling 18 MB fit in a 25 MB limit.').waitFor();
        assert.equal(await page.evaluate(() => localStorage.getItem('emailLimitMb')), '25');
        await page.screenshot({ path: artefact('settings-email.png') });

        await nav.getByRole('button', { name: 'OneDrive' }).click();
        await page.getByText('Not connected.').waitFor();
        await page.getByRole('button', { name: 'Connect' }).click();
        await page.getByText('You will be prompted for this code: KX7-PLM2').waitFor();
        await page.getByRole('button', { name: 'Waiting…' }).waitFor();
        await page.screenshot({ path: artefact('settings-onedrive-code.png') });

        drive.approve();
        await page.getByText('Connected as Ann Example (ann@example.com).').waitFor();
        await page.getByText('Storage: 1.5 GB used of 5.0 GB.').waitFor();
        await page.getByText('Vexlo shared: 2 items, 3.0 MB.').waitFor();
        assert.equal(await page.getByText('You will be prompted for this code').count(), 0);
        await page.screenshot({ path: artefact('settings-onedrive-connected.png') });

        await page.getByRole('button', { name: 'Disconnect' }).click();
        await page.getByText('Not connected.').waitFor();
        await page.getByRole('button', { name: 'Connect' }).waitFor();
      } finally {
        await drive.close();
      }
    },
  },
];
