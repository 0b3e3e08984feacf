// The body of an async function run in Vexlo's main window by the desktop
// host's VEXLO_SELFTEST_SCRIPT, for bench/desktop_memory_bench.mjs: a user's
// session of __MINUTES__ minutes, over and over scrolling the grid a screen
// at a time down and back up, jumping, and opening a photo in the viewer to
// step through a few more. Answers one line a minute with what the page holds.
const minutes = __MINUTES__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(r));
const scroller = () => document.querySelector('.scroller');
const dialog = () => document.querySelector('[role="dialog"][aria-label="Photo viewer"]');
for (let i = 0; i < 600 && document.querySelectorAll('.cell:not(.empty)').length < 13; ++i) await sleep(100);
if (document.querySelectorAll('.cell:not(.empty)').length < 13) return 'error: the grid did not fill';

const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
async function scrollBy(dy) {
  const s = scroller();
  s.scrollTop = Math.max(0, Math.min(s.scrollHeight - s.clientHeight, s.scrollTop + dy));
  await frame();
  await sleep(120);
}
async function openSome() {
  const cells = [...document.querySelectorAll('.cell:not(.empty)')];
  const box = scroller().getBoundingClientRect();
  const shown = cells.filter((c) => {
    const r = c.getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  });
  if (shown.length === 0) return;
  shown[Math.floor(Math.random() * shown.length)].dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  for (let i = 0; i < 50 && !dialog(); ++i) await sleep(100);
  for (let step = 0; step < 6; ++step) {
    await sleep(600);
    key(step % 3 === 2 ? 'ArrowLeft' : 'ArrowRight');
  }
  await sleep(600);
  key('Escape');
  for (let i = 0; i < 50 && dialog(); ++i) await sleep(100);
  await sleep(300);
}

const lines = [];
const started = performance.now();
let minute = 0;
let rounds = 0;
while (performance.now() - started < minutes * 60_000) {
  const s = scroller();
  const view = s.clientHeight;
  // Down a screen at a time, then back up faster, with a jump between.
  for (let i = 0; i < 20; ++i) await scrollBy(view * 0.8);
  await openSome();
  for (let i = 0; i < 10; ++i) await scrollBy(-view * 1.6);
  s.scrollTop = Math.random() * (s.scrollHeight - s.clientHeight);
  await sleep(400);
  await openSome();
  rounds++;
  const now = Math.floor((performance.now() - started) / 60_000);
  if (now > minute) {
    minute = now;
    lines.push(
      `minute ${minute} rounds=${rounds} nodes=${document.getElementsByTagName('*').length} ` +
        `imgs=${document.images.length} resources=${performance.getEntriesByType('resource').length} ` +
        `measures=${performance.getEntriesByType('measure').length} wall=${Date.now()}`,
    );
  }
}
return lines.join('\n');
