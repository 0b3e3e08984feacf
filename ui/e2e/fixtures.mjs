// Fixture files made by the tests themselves.

import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

/** Writes `count` distinct small JPEGs into `dir` (a comment segment tells them apart). */
export function writeJpegs(dir, count, prefix = 'IMG_') {
  mkdirSync(dir, { recursive: true });
  const base = path.join(dir, '.base.jpg');
  execFileSync('convert', ['-size', '64x48', 'gradient:#3a7bd5-#f4d03f', base]);
  const jpeg = readFileSync(base);
  const names = [];
  for (let i = 0; i < count; i++) {
    const text = Buffer.from(`vexlo fixture ${i}`);
    const segment = Buffer.alloc(4 + text.length);
    segment.writeUInt16BE(0xfffe, 0);
    segment.writeUInt16BE(text.length + 2, 2);
    text.copy(segment, 4);
    const name = `${prefix}${String(i).padStart(5, '0')}.jpg`;
    writeFileSync(path.join(dir, name), Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]));
    names.push(name);
  }
  execFileSync('rm', ['-f', '--', base]);
  return names;
}

/** Waits until `check` answers true, asking every 250 ms. */
export async function until(check, what, limitMs = 60_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await check().catch(() => false)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

/** Writes one 640 x 480 JPEG of one colour per entry of `colours` ("#rrggbb"), named `{prefix}{i}.jpg`. */
export function writeColourJpegs(dir, colours, prefix = 'FACE_') {
  mkdirSync(dir, { recursive: true });
  return colours.map((colour, i) => {
    const name = `${prefix}${i}.jpg`;
    execFileSync('convert', ['-size', '640x480', `xc:${colour}`, path.join(dir, name)]);
    return name;
  });
}
