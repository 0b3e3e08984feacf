// Fixture files made by the tests themselves.

import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

/** Writes `count` copies of `jpeg` into `dir`, told apart by a comment segment naming `label` and the copy. */
export function writeJpegCopies(jpeg, dir, count, prefix, label, digits = 5) {
  const names = [];
  for (let i = 0; i < count; i++) {
    const text = Buffer.from(`${label} ${i}`);
    const segment = Buffer.alloc(4 + text.length);
    segment.writeUInt16BE(0xfffe, 0);
    segment.writeUInt16BE(text.length + 2, 2);
    text.copy(segment, 4);
    const name = `${prefix}${String(i).padStart(digits, '0')}.jpg`;
    writeFileSync(path.join(dir, name), Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]));
    names.push(name);
  }
  return names;
}

/** Writes `count` distinct small JPEGs into `dir` (a comment segment tells them apart). */
export function writeJpegs(dir, count, prefix = 'IMG_') {
  mkdirSync(dir, { recursive: true });
  const base = path.join(dir, '.base.jpg');
  execFileSync('convert', ['-size', '64x48', 'gradient:#3a7bd5-#f4d03f', base]);
  const names = writeJpegCopies(readFileSync(base), dir, count, prefix, 'vexlo fixture');
  execFileSync('rm', ['-f', '--', base]);
  return names;
}

/** Every file under `dir`, as paths relative to it. */
export function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(path.join(dir, e.name)).map((f) => path.join(e.name, f)) : [e.name],
  );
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

/** A map-tile server on 127.0.0.1 answering every tile with one plain PNG made in `work`; `asked` lists the requests. */
export async function startTileServer(work) {
  const tile = path.join(work, 'tile.png');
  execFileSync('convert', ['-size', '256x256', 'xc:#cfe8cf', '-fill', '#9cc79c', '-draw', 'rectangle 0,0 255,3', tile]);
  const png = readFileSync(tile);
  const asked = [];
  const server = http.createServer((req, res) => {
    asked.push(req.url);
    if (/^\/\d+\/\d+\/\d+\.png$/.test(req.url ?? '')) res.writeHead(200, { 'Content-Type': 'image/png' }).end(png);
    else res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, asked, base: `http://127.0.0.1:${server.address().port}` };
}

/** A screenshot at the smallest window size (700 x 500); the window is put back to 1200 x 800 after. */
export async function narrowShot(page, file) {
  await page.setViewportSize({ width: 700, height: 500 });
  await page.screenshot({ path: file });
  await page.setViewportSize({ width: 1200, height: 800 });
}

/**
 * A small library like a camera's: `count` photos of different sizes and
 * colours (the first with a position in Berlin) and `videos` two-second clips.
 */
export function writeMixedLibrary(dir, count, videos = 1) {
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < count; i++) {
    const name = path.join(dir, `DSC_${String(i).padStart(4, '0')}.jpg`);
    const [w, h] = i % 2 === 0 ? [800, 600] : [480, 720];
    execFileSync('convert', ['-size', `${w}x${h}`, `plasma:#${(0x305080 + i * 0x1f2d3b).toString(16).slice(-6)}-#f4d03f`, '-quality', '85', name]);
    if (i === 0) {
      execFileSync('exiftool', ['-q', '-overwrite_original', '-GPSLatitude=52.5163', '-GPSLatitudeRef=N', '-GPSLongitude=13.3777',
        '-GPSLongitudeRef=E', '-DateTimeOriginal=2024:05:04 10:00:00', '--', name]);
    }
  }
  for (let i = 0; i < videos; i++) {
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc=size=320x240:rate=25`, '-t', '2', '-pix_fmt', 'yuv420p',
      path.join(dir, `MOV_${String(i).padStart(4, '0')}.mp4`)]);
  }
}

/** A port on 127.0.0.1 that refuses every connection, as a machine without a network does. */
export async function refusingPort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}
