// Writes src/settings/licences-data.ts: the open-source software the program
// is built on, grouped by licence, each group with its licence text. Versions
// come from the installed packages, texts from their copyright files.
//
//   node scripts/licences.mjs        (run again when a dependency changes; commit the result)

import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = path.join(ui, 'src/settings/licences-data.ts');

const common = (name) => readFileSync(`/usr/share/common-licenses/${name}`, 'utf8');
const file = (rel) => readFileSync(path.join(ui, rel), 'utf8');

/** The text of a stand-alone "License: NAME" paragraph of a Debian copyright file. */
function dep5(pkg, name) {
  const lines = readFileSync(`/usr/share/doc/${pkg}/copyright`, 'utf8').split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].trim().toLowerCase() !== `license: ${name}`.toLowerCase()) continue;
    const body = [];
    for (let j = i + 1; j < lines.length && /^[ \t]/.test(lines[j]); j++) body.push(lines[j].trim() === '.' ? '' : lines[j].trim());
    if (body.length > 0) return body.join('\n').trim();
  }
  throw new Error(`${pkg}: no text for ${name}`);
}

function debVersion(pkg) {
  const v = execFileSync('dpkg-query', ['-W', '-f=${Version}', pkg], { encoding: 'utf8' });
  // The upstream version: no epoch, no Debian revision, no repack mark.
  const upstream = v.replace(/^\d+:/, '');
  const dash = upstream.lastIndexOf('-');
  return (dash > 0 ? upstream.slice(0, dash) : upstream).replace(/[.+~](dfsg|ds|repack).*$/, '');
}
const npmVersion = (name) => JSON.parse(file(`node_modules/${name}/package.json`)).version;

const MIT = file('node_modules/svelte/LICENSE.md').replace(/^Copyright.*\n+/, '').trim();

const groups = [
  {
    licence: 'MIT',
    text: MIT,
    packages: [
      { name: 'Svelte', version: npmVersion('svelte'), url: 'https://svelte.dev', note: 'Copyright (c) 2016 Svelte Contributors' },
      { name: '{fmt}', version: debVersion('libfmt9'), url: 'https://fmt.dev', note: 'Copyright (c) 2012 Victor Zverovich and {fmt} contributors' },
      { name: 'JSON for Modern C++', version: debVersion('nlohmann-json3-dev'), url: 'https://github.com/nlohmann/json', note: 'Copyright (c) 2013 Niels Lohmann' },
      { name: 'GIFLIB', version: debVersion('libgif7'), url: 'https://giflib.sourceforge.net', note: 'Copyright (c) 1997 Eric S. Raymond' },
      { name: 'Brotli', version: debVersion('libbrotli1'), url: 'https://github.com/google/brotli', note: 'Copyright (c) 2009, 2010, 2013-2016 by the Brotli Authors' },
      { name: 'ICU', version: debVersion('libicu72'), url: 'https://icu.unicode.org', note: 'Copyright (c) 2016 and later Unicode, Inc. and others' },
      { name: 'ONNX Runtime', version: '1.21.0', url: 'https://onnxruntime.ai', note: 'Copyright (c) Microsoft Corporation' },
      { name: 'CLIP ViT-B/32 image and text model (quantised)', version: 'clip-b32-q8-1', url: 'https://github.com/openai/CLIP', note: 'Downloaded on first use. Copyright (c) 2021 OpenAI' },
      { name: 'YuNet face detector', version: '2023mar', url: 'https://github.com/opencv/opencv_zoo', note: 'Downloaded on first use. Copyright (c) 2020 Shiqi Yu' },
    ],
  },
  {
    licence: 'Apache-2.0',
    text: common('Apache-2.0'),
    packages: [
      { name: 'OpenSSL', version: debVersion('libssl3'), url: 'https://www.openssl.org' },
      { name: 'SFace face recognition model', version: '2021dec', url: 'https://github.com/opencv/opencv_zoo', note: 'Downloaded on first use.' },
    ],
  },
  {
    licence: 'BSD-2-Clause',
    text: file('node_modules/leaflet/LICENSE').trim(),
    packages: [{ name: 'Leaflet', version: npmVersion('leaflet'), url: 'https://leafletjs.com' }],
  },
  {
    licence: 'BSD-3-Clause',
    text: dep5('libpng16-16', 'BSD-3-clause'),
    packages: [
      { name: 'libjpeg-turbo', version: debVersion('libjpeg62-turbo'), url: 'https://libjpeg-turbo.org', note: 'This software is based in part on the work of the Independent JPEG Group.' },
      { name: 'libwebp', version: debVersion('libwebp7'), url: 'https://developers.google.com/speed/webp', note: 'Copyright (c) 2010, Google Inc.' },
      { name: 'libzip', version: debVersion('libzip4'), url: 'https://libzip.org', note: 'Copyright (C) 1999-2020 Dieter Baron and Thomas Klausner' },
      { name: 'PCRE2', version: debVersion('libpcre2-8-0'), url: 'https://www.pcre.org', note: 'Copyright (c) 1997-2022 University of Cambridge' },
    ],
  },
  {
    licence: 'curl',
    text: dep5('libcurl4', 'curl'),
    packages: [{ name: 'curl', version: debVersion('libcurl4'), url: 'https://curl.se', note: 'Copyright (c) 1996 - 2023, Daniel Stenberg, and many contributors' }],
  },
  {
    licence: 'libpng',
    text: dep5('libpng16-16', 'libpng'),
    packages: [{ name: 'libpng', version: debVersion('libpng16-16'), url: 'http://www.libpng.org/pub/png/libpng.html' }],
  },
  {
    licence: 'libtiff',
    text: dep5('libtiff6', 'Hylafax'),
    packages: [{ name: 'LibTIFF', version: debVersion('libtiff6'), url: 'https://libtiff.gitlab.io/libtiff/' }],
  },
  {
    licence: 'LGPL-2.1',
    text: common('LGPL-2.1'),
    packages: [
      { name: 'FFmpeg', version: debVersion('libavcodec59'), url: 'https://ffmpeg.org' },
      { name: 'GTK', version: debVersion('libgtk-3-0'), url: 'https://www.gtk.org' },
      { name: 'GLib', version: debVersion('libglib2.0-0'), url: 'https://gitlab.gnome.org/GNOME/glib' },
      { name: 'WebKitGTK', version: debVersion('libwebkit2gtk-4.1-0'), url: 'https://webkitgtk.org', note: 'Parts of WebKit are under BSD-style licences.' },
      { name: 'GStreamer plugins', version: debVersion('gstreamer1.0-plugins-good'), url: 'https://gstreamer.freedesktop.org' },
      { name: 'libsecret', version: debVersion('libsecret-1-0'), url: 'https://gitlab.gnome.org/GNOME/libsecret' },
      { name: 'libexif', version: debVersion('libexif12'), url: 'https://libexif.github.io' },
    ],
  },
  {
    licence: 'LGPL-3.0',
    text: common('LGPL-3'),
    packages: [
      { name: 'libheif', version: debVersion('libheif1'), url: 'https://github.com/strukturag/libheif' },
      { name: 'libde265', version: debVersion('libde265-0'), url: 'https://github.com/strukturag/libde265' },
    ],
  },
  {
    licence: 'Public domain',
    // SQLite's own words in place of a licence.
    text: 'The author disclaims copyright to this source code. In place of a legal notice, here is a blessing:\n\n    May you do good and not evil.\n    May you find forgiveness for yourself and forgive others.\n    May you share freely, never taking more than you give.',
    packages: [{ name: 'SQLite', version: debVersion('libsqlite3-0'), url: 'https://sqlite.org' }],
  },
  {
    licence: 'Zlib',
    text: dep5('zlib1g', 'Zlib'),
    packages: [
      { name: 'zlib', version: debVersion('zlib1g'), url: 'https://zlib.net', note: 'Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler' },
      { name: 'MiniZip', version: debVersion('libminizip1'), url: 'https://www.winimage.com/zLibDll/minizip.html', note: 'Copyright (C) 1998-2010 Gilles Vollant' },
    ],
  },
];

const header = `// Written by scripts/licences.mjs: do not edit by hand.\n// The open-source software in Vexlo, grouped by licence.\n\n`;
const body = `export interface LicencedPackage {\n  name: string;\n  version: string;\n  url: string;\n  note?: string;\n}\n\nexport interface LicenceGroup {\n  licence: string;\n  text: string;\n  packages: LicencedPackage[];\n}\n\nexport const groups: LicenceGroup[] = ${JSON.stringify(groups, null, 2)};\n`;
writeFileSync(out, header + body);
console.log(`${out}: ${groups.reduce((n, g) => n + g.packages.length, 0)} packages in ${groups.length} groups`);
