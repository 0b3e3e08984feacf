// A cloud drive on 127.0.0.1 for the Send and Settings tests: the device-code
// sign-in (pending until `approve`), the account summary, and uploads into
// "Vexlo shared" with a view link to what was sent. With `holdUploads` each
// upload waits until `release`, so a test can see the progress.

import http from 'node:http';

export const LINK = 'https://example.com/s/vexlo-shared';

export async function startFakeDrive({ approved = false, holdUploads = false } = {}) {
  let signedIn = approved;
  let held = holdUploads;
  const waiting = [];
  const uploads = [];
  const server = http.createServer((req, res) => {
    const json = (status, body) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    const url = decodeURIComponent(req.url ?? '');
    req.resume();
    if (req.method === 'POST' && url === '/consumers/oauth2/v2.0/devicecode') {
      return json(200, { user_code: 'KX7-PLM2', device_code: 'device-1', verification_uri: 'https://example.com/devicelogin', interval: 1, expires_in: 900 });
    }
    if (req.method === 'POST' && url === '/consumers/oauth2/v2.0/token') {
      if (!signedIn) return json(400, { error: 'authorization_pending' });
      return json(200, { access_token: 'access-1', refresh_token: 'refresh-1', expires_in: 3600 });
    }
    if (req.method === 'GET' && url.startsWith('/v1.0/me/drive?')) {
      return json(200, { owner: { user: { displayName: 'Ann Example', email: 'ann@example.com' } }, quota: { used: 1610612736, total: 5368709120 } });
    }
    const upload = /^\/v1\.0\/me\/drive\/root:\/Vexlo shared\/(.+):\/content\?/.exec(url);
    if (req.method === 'PUT' && upload) {
      uploads.push(upload[1]);
      const answer = () => json(201, { id: `item-${uploads.length}` });
      return held ? waiting.push(answer) : answer();
    }
    if (req.method === 'GET' && /^\/v1\.0\/me\/drive\/root:\/Vexlo shared\/[^/]+\?\$select=id$/.test(url)) {
      return json(200, { id: 'folder-1' });
    }
    if (req.method === 'POST' && /^\/v1\.0\/me\/drive\/items\/[^/]+\/createLink$/.test(url)) {
      return json(200, { link: { webUrl: LINK } });
    }
    if (req.method === 'GET' && url.startsWith('/v1.0/me/drive/root:/Vexlo shared')) {
      return json(200, { size: 3145728, folder: { childCount: 2 } });
    }
    json(404, { error: 'not found' });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    /** The test host's flags that point the sign-in and the drive here. */
    hostArgs: () => ['--endpoint', `login=${url}`, '--endpoint', `graph=${url}`, '--onedrive-client-id', 'vexlo-test'],
    approve: () => (signedIn = true),
    /** Answers the held uploads and lets the later ones through. */
    release: () => {
      held = false;
      waiting.splice(0).forEach((answer) => answer());
    },
    /** The drive paths sent so far, below "Vexlo shared". */
    uploads,
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}
