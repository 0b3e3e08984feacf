// The body of an async function run in a page (Chromium, or the desktop
// window by VEXLO_SELFTEST_SCRIPT), for bench/height_cap_bench.mjs: how tall
// the engine lets an element's content be, at zoom 1 and 2, and whether the
// grid's content (grid-scroll.ts MAX_CONTENT) fits under it.
const scroller = document.createElement('div');
scroller.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:300px;overflow-y:auto';
const content = document.createElement('div');
scroller.append(content);
document.body.append(scroller);
const lines = [];
for (const zoom of ['1', '2']) {
  document.body.style.zoom = zoom;
  const heights = [8e6, 16e6, 17e6, 33e6, 33554428, 33554432, 34e6, 1e8];
  const got = heights.map((h) => {
    content.style.height = `${h}px`;
    return [h, content.getBoundingClientRect().height, scroller.scrollHeight];
  });
  const cap = Math.max(...got.map((g) => g[1]));
  lines.push(`zoom ${zoom}: largest height ${cap} px; ` + got.map(([h, b, s]) => `${h}->${b}/${s}`).join(' '));
}
scroller.remove();
document.body.style.zoom = '';
return lines.join('\n');
