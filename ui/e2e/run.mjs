// End-to-end runner: starts vexlo-testhost from the build folder, drives
// Debian's Chromium through playwright-core and runs every e2e/*.spec.mjs.
import { existsSync } from 'node:fs';
import path from 'node:path';

const build = path.resolve(process.argv[2] ?? '../build');
const host = path.join(build, 'tools', 'vexlo-testhost');
if (!existsSync(host)) {
  console.log(`e2e: ${host} is not built; end-to-end tests skipped`);
  process.exit(0);
}
