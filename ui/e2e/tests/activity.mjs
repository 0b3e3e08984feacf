// The notice bar, the status pill and the processing panel, fed with the
// back end's own events through the host's broadcast.

import assert from 'node:assert/strict';
import path from 'node:path';
import { narrowShot, until, writeJpegs } from '../fixtures.mjs';

const task = (kind, state, more = {}) => ({
  kind, state, done: 0, total: null, bytes_done: 0, bytes_total: null, per_sec: null, bytes_per_sec: null,
  eta_secs: null, started_ms: 0, finished_ms: null, waiting_secs: null, note: null, current: null, items: [], place: null, ...more,
});

async function emit(host, name, payload) {
  const res = await fetch(`${host.url}/emit/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Vexlo-Token': host.token },
    body: JSON.stringify(payload),
  });
  assert.equal(res.status, 200);
}

/** Sends a snapshot until `shown` sees it: the back end's own reports may come in between. */
async function showSnapshot(host, snapshot, shown) {
  await until(async () => {
    await emit(host, 'activity', snapshot);
    await new Promise((r) => setTimeout(r, 300));
    return shown();
  }, 'the snapshot shown', 30_000);
}

const visible = (locator) => () => locator.isVisible();

async function library({ host, work, page }) {
  await host.call('scan_folders', { paths: [path.join(work, 'photos')] });
  await until(async () => (await host.call('count_photos', {})) === 2, 'the photos in the library');
  // The model downloads are not what these tests look at: running, failed or done.
  const quiet = (t) => t.state === 'done' || ['models', 'face_models'].includes(t.kind);
  await until(async () => (await host.call('activity_snapshot', {})).tasks.every(quiet), 'the background work to end', 90_000);
  await page.reload();
  await page.locator('.cell').first().waitFor();
}

export default [
  {
    name: 'the processing pill and panel follow the activity; a models task alone is nothing running',
    // Without models nothing stays busy, so the back end reports only changes
    // and the snapshots sent here stay on screen.
    models: false,
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), 2),
    async run(t) {
      const { page, host, artefact } = t;
      await library(t);
      const pill = page.getByRole('button', { name: 'Processing' });
      const working = {
        tasks: [
          task('read', 'running', { done: 40, total: 120, per_sec: 4, eta_secs: 20, place: '/home/me/Pictures/2024', current: { name: 'IMG_0042.jpg', bytes: 2_400_000, secs: 3, step: null, source: null } }),
          task('faces', 'running', { done: 3, total: 120, current: { name: 'clip.mp4', bytes: 9_000_000, secs: 12, step: [2, 8], source: null } }),
        ],
        finished: [], eta_secs: 95, now_ms: 0,
      };
      await showSnapshot(host, working, visible(pill));
      await pill.click();
      const panel = page.getByRole('dialog', { name: 'Processing' });
      // All at once: the back end's own reports (the duplicate finder's among them) replace the snapshot.
      const texts = ['About 2 min left · 4.0 files/s', 'Reading and fingerprinting files', 'Video frames: 2 of 8',
        'Working on IMG_0042.jpg (2.3 MB) for 3 s'];
      await showSnapshot(host, working, async () => {
        for (const text of texts) if (!(await panel.getByText(text).isVisible())) return false;
        return true;
      });
      assert.equal(await page.locator('.main[inert]').count(), 1);
      await page.screenshot({ path: artefact('processing-panel.png') });
      await narrowShot(page, artefact('processing-panel-narrow.png'));

      await showSnapshot(host, { tasks: [task('models', 'running', { bytes_done: 10, bytes_total: 100 })], finished: [], eta_secs: null, now_ms: 0 },
        visible(panel.getByText('Nothing is running.')));
      assert.equal(await panel.getByRole('button', { name: 'Pause' }).isDisabled(), true);
      await panel.getByRole('button', { name: 'Close', exact: true }).last().click();
      await panel.waitFor({ state: 'hidden' });
      assert.equal(await pill.count(), 0);

      // The same download in error shows the error pill, and Retry asks again.
      const failed = { tasks: [task('models', 'error', { note: 'the download failed' })], finished: [], eta_secs: null, now_ms: 0 };
      await showSnapshot(host, failed, visible(pill));
      await pill.click();
      await showSnapshot(host, failed, visible(panel.getByText('Something needs attention.')));
      await panel.getByText('Problem: the download failed').waitFor();
      await panel.getByRole('button', { name: 'Retry' }).click();
      await panel.getByRole('button', { name: 'Close', exact: true }).last().click();
    },
  },
  {
    name: 'the notice bar shows the newest notice, the others on demand, and collapses again',
    setup: ({ work }) => writeJpegs(path.join(work, 'photos'), 2),
    async run(t) {
      const { page, host, artefact } = t;
      await library(t);
      await emit(host, 'notice', { key: 'a', kind: 'status', text: 'First notice' });
      await emit(host, 'notice', { key: 'b', kind: 'problem', text: 'The folder <b>Holiday</b> cannot be read' });
      await emit(host, 'notice', { key: 'c', kind: 'status', text: 'Third notice' });
      await page.getByText('Third notice').waitFor();
      assert.equal(await page.getByText('First notice').count(), 0);
      await page.getByRole('button', { name: '+2 more' }).click();
      // Outside text is shown as text, never as markup.
      await page.getByText('The folder <b>Holiday</b> cannot be read').waitFor();
      await page.screenshot({ path: artefact('notices-expanded.png') });
      const dismiss = page.getByRole('button', { name: 'Dismiss this notice' });
      assert.equal(await dismiss.count(), 3);
      await dismiss.first().click();
      await dismiss.first().click();
      await until(async () => (await dismiss.count()) === 1, 'one notice left');
      await page.getByText('First notice').waitFor();
      assert.equal(await page.getByRole('button', { name: /more$/ }).count(), 0);
      await emit(host, 'notice-clear', { key: 'a' });
      await until(async () => (await dismiss.count()) === 0, 'the bar gone');
    },
  },
];
