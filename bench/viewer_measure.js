// The body of an async function run in Vexlo's main window (by the desktop
// host's VEXLO_SELFTEST_SCRIPT, or by bench/viewer_window_bench.mjs in
// Chromium): opens three photos of the grid (six apart) with a double click and steps
// through eight more with the right arrow, each timed from the click or the
// key to the frame that shows the picture, with the page's own measures of
// where that time went. Answers one line per photo.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let cells = [];
for (let i = 0; i < 600 && cells.length < 13; ++i) {
  cells = [...document.querySelectorAll('.cell:not(.empty)')];
  if (cells.length < 13) await sleep(100);
}
if (cells.length < 13) return `error: ${cells.length} items in the grid`;
// The grid's own pictures come first, as a user would wait for them.
for (let i = 0; i < 300 && [...document.querySelectorAll('.cell img')].some((img) => !img.complete); ++i) await sleep(100);
await sleep(1000);

// The next picture the viewer shows: when it is on screen (complete, then
// two frames later), with the page's measures of it when it gives them.
let shownSrc = '';
function nextPicture() {
  const seen = {};
  const watch = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name.startsWith('vexlo-viewer-')) seen[e.name.slice('vexlo-viewer-'.length)] = e;
  });
  watch.observe({ type: 'measure' });
  return new Promise((resolve) => {
    const look = () => {
      const img = document.querySelector('[role="dialog"] img');
      if (img && img.src.includes('/view/') && img.src !== shownSrc && img.complete && img.naturalWidth > 0) {
        shownSrc = img.src;
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            seen.end = performance.now();
            seen.src = img.src;
            // The page's own measure of the paint comes after the same two frames.
            setTimeout(() => {
              watch.disconnect();
              resolve(seen);
            }, 50);
          }),
        );
        return;
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

function line(what, started, seen) {
  const path = new URL(seen.src).pathname + new URL(seen.src).search;
  const fetched = performance.getEntriesByType('resource').filter((r) => r.name.endsWith(path)).at(-1);
  const part = (k) => (seen[k] ? seen[k].duration.toFixed(1) : '-');
  const before = seen.load ? (seen.load.startTime - started).toFixed(1) : '-';
  return `${what} ms=${(seen.end - started).toFixed(1)} before=${before} load=${part('load')} decode=${part('decode')} ` +
    `paint=${part('paint')} fetch=${fetched ? fetched.duration.toFixed(1) : '-'} wall=${(performance.timeOrigin + started).toFixed(1)} ` +
    `src=${path.replace(/^.*\/view\//, '/view/')}`;
}

const lines = [];
const dialog = () => document.querySelector('[role="dialog"][aria-label="Photo viewer"]');
for (const at of [0, 6, 12]) {
  const cell = document.querySelectorAll('.cell:not(.empty)')[at];
  const shown = nextPicture();
  const started = performance.now();
  cell.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  lines.push(line(`open ${at}`, started, await shown));
  await sleep(1500);
  if (at !== 12) {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    for (let i = 0; i < 50 && dialog(); ++i) await sleep(100);
    await sleep(500);
  }
}
for (let step = 1; step <= 8; ++step) {
  const shown = nextPicture();
  const started = performance.now();
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
  lines.push(line(`next ${step}`, started, await shown));
  await sleep(700);
}
return lines.join('\n');
