// A library of camera-size photos for the benchmarks that drive the page:
// the files written, then scanned by vexlo-testhost with its background work done.

import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { writeJpegCopies } from '../ui/e2e/fixtures.mjs';
import { startHost } from '../ui/e2e/host.mjs';

export const until = async (check, what, limitMs = 300_000) => {
  const end = Date.now() + limitMs;
  while (!(await check().catch(() => false))) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
};

/** `count` JPEGs of 4000 x 3000 with a camera's noise, told apart by a comment segment. */
export function writePhotos(dir, count) {
  mkdirSync(dir, { recursive: true });
  const base = path.join(dir, '.base.jpg');
  execFileSync('convert', ['-size', '4000x3000', 'plasma:#3a7bd5-#f4d03f', '-attenuate', '0.4', '+noise', 'Gaussian', '-quality', '92', base]);
  writeJpegCopies(readFileSync(base), dir, count, 'IMG_', 'vexlo bench', 4);
  rmSync(base);
}

/** Scans the `count` photos into a data folder and waits for their grid thumbnails. */
export async function makeLibrary(build, work, photos, count) {
  const host = await startHost(path.join(build, 'tools', 'vexlo-testhost'), work);
  try {
    await host.call('scan_folders', { paths: [photos] });
    await until(async () => (await host.call('count_photos', {})) === count, 'the photos in the library');
    // The background work on them (keys, grid thumbnails) is let finish: its count still for 5 s.
    let last = '';
    let still = Date.now();
    const end = Date.now() + 120_000 + 500 * count;
    while (Date.now() - still < 5000 && Date.now() < end) {
      const s = await host.call('analysis_status', {});
      const now = JSON.stringify([s?.done, s?.total]);
      if (now !== last) [last, still] = [now, Date.now()];
      await new Promise((r) => setTimeout(r, 250));
    }
  } finally {
    await host.stop();
  }
}
