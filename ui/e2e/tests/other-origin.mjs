// A page of another local origin cannot drive the test host, although the
// browser holds the host's cookie and sends it along (cookies ignore ports).

import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { until, writeJpegs } from '../fixtures.mjs';

const COUNT = 3;

// A page on a port of its own that posts to the host the way a hostile page would.
function hostilePage(target, ids) {
  const html = `<!doctype html><title>elsewhere</title><script>
    const body = JSON.stringify({ ids: ${JSON.stringify(ids)} });
    const tries = [
      fetch('${target}/ipc/hide_photos', { method: 'POST', credentials: 'include', body,
        headers: { 'Content-Type': 'application/json' } }).then((r) => 'cors ' + r.status, (e) => 'cors failed'),
      fetch('${target}/ipc/hide_photos', { method: 'POST', credentials: 'include', mode: 'no-cors', body,
        headers: { 'Content-Type': 'text/plain' } }).then((r) => 'no-cors ' + r.type, () => 'no-cors failed'),
    ];
    Promise.all(tries).then((r) => { document.title = 'done: ' + r.join(', '); });
  </script>`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(html);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export default [
  {
    name: 'a page of another origin cannot hide photos with the host cookie',
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), COUNT),
    async run({ page, host, work }) {
      await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
      await until(async () => (await host.call('count_photos', {})) === COUNT, `${COUNT} photos in the library`);
      const ids = (await host.call('list_photos', { offset: 0, limit: 10 })).map((p) => p.id);
      // The page of the host has been opened in this browser: its cookie is there.
      await page.reload();
      assert.ok((await page.context().cookies(host.url)).some((c) => c.name === 'vexlo_token'));

      const server = await hostilePage(host.url, ids);
      try {
        const other = await page.context().newPage();
        await other.goto(`http://127.0.0.1:${server.address().port}/`);
        await until(async () => (await other.title()).startsWith('done'), 'the hostile page to finish');
        console.log(`  ${await other.title()}`);
        await other.close();
      } finally {
        server.close();
      }
      assert.equal(await host.call('count_photos', {}), COUNT, 'no photo was hidden');

      // The page's own client still hides with the header it read from the page.
      const hidden = await page.evaluate(async (first) => {
        const token = document.querySelector('meta[name="vexlo-token"]').getAttribute('content');
        const r = await fetch('/ipc/hide_photos', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Vexlo-Token': token },
          body: JSON.stringify({ ids: [first] }),
        });
        return r.text();
      }, ids[0]);
      assert.equal(hidden, '1');
      assert.equal(await host.call('count_photos', {}), COUNT - 1);
    },
  },
];
