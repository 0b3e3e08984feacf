// Serves the stand-in model sets the build made (BUILD/vexlo-analysis/fixtures)
// from 127.0.0.1, so every test host downloads, checks and loads models as a
// user's would, without reaching outside this machine.

import { createReadStream, existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { refusingPort } from './fixtures.mjs';

const SETS = { 'clip-b32-q8-1': 'clip', 'yunet2023mar-sface2021dec-1': 'faces' };
const FILE = /^\/([a-z0-9-]+)\/([a-z]+\.(?:onnx|json))$/;

/**
 * The host flags that point at the server (`args`), flags under which every
 * model download fails at once on the same server (`none`, for tests that
 * need no analysis), flags under which the model server refuses to connect
 * (`offline`), and its close(); no flags without the fixtures.
 */
export async function startModelServer(build) {
  const root = path.join(build, 'vexlo-analysis', 'fixtures');
  const manifest = path.join(root, 'faces', 'all-manifest.json');
  const offline = ['--endpoint', `models=http://127.0.0.1:${await refusingPort()}`];
  if (!existsSync(manifest)) return { args: [], none: [], offline, close: async () => {} };
  const server = http.createServer((req, res) => {
    const m = FILE.exec(req.url ?? '');
    const folder = m && SETS[m[1]];
    const file = folder && path.join(root, folder, m[2]);
    if (!file || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    args: ['--endpoint', `models=${base}`, '--model-manifest', manifest],
    none: ['--endpoint', `models=${base}/none`],
    offline,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
