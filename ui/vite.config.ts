import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';

// The build passes the program's version; a bare `vite build` uses the package's.
const version = process.env.VEXLO_VERSION || JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).version;

// The shell's content-security policy allows scripts only from the page's
// own origin, so the build must never inline a script: no module preload
// polyfill, no inlined assets.
export default defineConfig({
  plugins: [svelte()],
  define: { __VEXLO_VERSION__: JSON.stringify(version) },
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    // The parts Browse does not need at first (tools, settings, people, the
    // map, the assistant, the other windows) are chunks loaded on demand.
    chunkSizeWarningLimit: 4096,
    // One style sheet for the whole page: the parts loaded later bring no styles of their own to wait for.
    cssCodeSplit: false,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
