// A question service on 127.0.0.1 for the assistant's tests: it answers each
// ask with the next scripted reply and keeps what it was sent.

import http from 'node:http';

export async function startFakeAsk() {
  const replies = [];
  const asked = [];
  const notes = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const entry = { path: req.url, installId: req.headers['x-install-id'] ?? null, body };
      if (req.url === '/v1/feedback') {
        notes.push(entry);
        res.writeHead(200, { 'Content-Type': 'application/json' }).end('{}');
        return;
      }
      if (req.url !== '/v1/ask') {
        res.writeHead(404).end();
        return;
      }
      asked.push(entry);
      const next = replies.shift() ?? { status: 500, body: {} };
      res.writeHead(next.status, { 'Content-Type': 'application/json' }).end(JSON.stringify(next.body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    /** The reply to the next question. */
    answer: (status, body) => replies.push({ status, body }),
    asked,
    notes,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
