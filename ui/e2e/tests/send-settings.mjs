// The Email and OneDrive pages of Settings: the message size limit, and the
// device-code sign-in against a fake sign-in and drive service on 127.0.0.1.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

/** Answers the device-code sign-in (pending until `approve`) and the account summary. */
async function startFakeDrive() {
  let approved = false;
  const server = http.createServer((req, res) => {
    const json = (status, body) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    const url = decodeURIComponent(req.url ?? '');
    req.resume();
    if (req.method === 'POST' && url === '/consumers/oauth2/v2.0/devicecode') {
      return json(200, { user_code: 'KX7-PLM2', device_code: 'device-1', verification_uri: 'https://example.com/devicelogin', interval: 1, expires_in: 900 });
    }
    if (req.method === 'POST' && url === '/consumers/oauth2/v2.0/token') {
      if (!approved) return json(400, { error: 'authorization_pending' });
      return json(200, { access_token: 'access-1', refresh_token: 'refresh-1', expires_in: 3600 });
    }
    if (req.method === 'GET' && url.startsWith('/v1.0/me/drive?')) {
      return json(200, { owner: { user: { displayName: 'Ann Example', email: 'ann@example.com' } }, quota: { used: 1610612736, total: 5368709120 } });
    }
    if (req.method === 'GET' && url.startsWith('/v1.0/me/drive/root:/Vexlo shared')) {
      return json(200, { size: 3145728, folder: { childCount: 2 } });
    }
    json(404, { error: 'not found' });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    approve: () => (approved = true),
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

let drive = null;

export default [
  {
    name: 'the Email page keeps the size limit, and OneDrive connects with a code and disconnects',
    async setup() {
      drive = await startFakeDrive();
    },
    hostArgs: () => ['--endpoint', `login=${drive.url}`, '--endpoint', `graph=${drive.url}`, '--onedrive-client-id', 'vexlo-test'],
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
