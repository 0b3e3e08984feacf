// The slideshow player, started from the Slideshow tool, and the screen-saver
// page of a run as the screen saver: it quits on a key but not on a jitter.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { narrowShot, until, writeColourJpegs } from '../fixtures.mjs';

/** Three coloured photos in a fixed show that plays as arranged, one second each. */
async function seedShow(host, work, patch = {}) {
  const dir = path.join(work, 'colours');
  const names = writeColourJpegs(dir, ['#c0392b', '#27ae60', '#2980b9'], 'SLIDE_');
  names.forEach((n, i) =>
    execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=2024:03:0${5 + i} 10:00:00`, '--', path.join(dir, n)]));
  await host.call('scan_folders', { paths: [dir] });
  await until(async () => (await host.call('count_photos', {})) === 3, 'three photos in the library');
  const ids = await host.call('list_filtered_ids', { order: 'oldest' });
  const made = await host.call('create_slideshow', { name: 'Colours', kind: 'fixed', ids });
  const [show] = await host.call('list_slideshows', {});
  await host.call('save_slideshow', { show: { ...show, seconds: 1, order: 'arranged', transition: 'cut', ...patch } });
  return { id: made.id, ids };
}

/** The id of the photo the player shows now. */
const shownId = async (player) => Number(/\/view\/(\d+)/.exec(await player.locator('img').getAttribute('src'))?.[1]);

export default [
  {
    name: 'the slideshow player plays in the window, advances, pauses, and stops on Escape; full screen shows its hint',
    async run({ page, host, work, artefact }) {
      const { ids } = await seedShow(host, work, { caption: true });
      const calls = [];
      page.on('request', (r) => {
        const m = /\/ipc\/(\w+_full_screen)$/.exec(new URL(r.url()).pathname);
        if (m) calls.push(m[1]);
      });
      await page.reload();
      await page.getByRole('tab', { name: 'Create' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Slideshow' }).click();
      await page.getByText('3 photos · 3 s').waitFor();

      await page.getByRole('button', { name: 'Play', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Play slideshow' });
      await dialog.getByLabel("Vexlo's window").check();
      assert.equal(await dialog.getByLabel('Screen:').locator('option:checked').textContent(), 'Screen 1 (1920 × 1080), main, Vexlo is here');
      assert.equal(await dialog.getByLabel('Screen:').isDisabled(), true);
      await page.screenshot({ path: artefact('player-dialog.png') });
      await dialog.getByRole('button', { name: 'Play', exact: true }).click();

      const player = page.getByRole('region', { name: 'Slideshow Colours' });
      await player.waitFor();
      assert.equal(await shownId(player), ids[0]);
      await until(async () => (await shownId(player)) === ids[1], 'the second photo after a second');
      await until(async () => (await shownId(player)) === ids[2], 'the third photo');
      await until(async () => (await shownId(player)) === ids[0], 'round to the first again');
      await player.getByText('Tuesday 5 March 2024').waitFor();

      // Space pauses: the photo stays, and the control says it can carry on.
      await page.mouse.move(600, 400);
      await page.keyboard.press(' ');
      const paused = await shownId(player);
      await player.getByRole('button', { name: 'Carry on (space)' }).waitFor();
      await page.screenshot({ path: artefact('player-window-paused.png') });
      // In the smallest window the controls keep clear of the caption.
      await page.setViewportSize({ width: 700, height: 500 });
      const controls = await player.getByRole('toolbar', { name: 'Slideshow controls' }).boundingBox();
      const caption = await player.getByText('Tuesday 5 March 2024').boundingBox();
      assert.ok(controls.y + controls.height <= caption.y || caption.x + caption.width <= controls.x,
        `the controls ${JSON.stringify(controls)} over the caption ${JSON.stringify(caption)}`);
      await narrowShot(page, artefact('player-window-paused-narrow.png'));
      await new Promise((r) => setTimeout(r, 1800));
      assert.equal(await shownId(player), paused);
      await page.keyboard.press('ArrowRight');
      assert.equal(await shownId(player), ids[(ids.indexOf(paused) + 1) % 3]);
      await page.keyboard.press('Escape');
      await player.waitFor({ state: 'detached' });
      assert.deepEqual(calls, []);

      // Full screen: the window is asked to go full screen, the hint shows, and leaving puts it back.
      await page.getByRole('button', { name: 'Play', exact: true }).click();
      await dialog.getByLabel('The whole screen').check();
      await dialog.getByRole('button', { name: 'Play', exact: true }).click();
      await player.getByText('Esc to stop · Space to pause').waitFor();
      await until(async () => calls.includes('enter_full_screen'), 'enter_full_screen called');
      await page.screenshot({ path: artefact('player-full.png') });
      await page.keyboard.press('Escape');
      await player.waitFor({ state: 'detached' });
      await until(async () => calls.at(-1) === 'leave_full_screen', 'leave_full_screen called');
    },
  },
  {
    name: 'the screen-saver page plays the saver show, keeps going through a 12 px jitter and quits on a key',
    hostArgs: () => ['--saver'],
    async run({ page, host, work, artefact }) {
      await seedShow(host, work, { screen_saver: true, seconds: 60 });
      const quits = [];
      page.on('request', (r) => new URL(r.url()).pathname === '/ipc/quit_app' && quits.push(r.url()));
      await page.reload();
      const player = page.getByRole('region', { name: 'Slideshow Colours' });
      await player.locator('img').waitFor();
      assert.equal(await player.getByRole('toolbar').count(), 0, 'no controls on the screen saver');
      await page.screenshot({ path: artefact('screen-saver.png') });

      await page.mouse.move(300, 300);
      await page.mouse.move(306, 306);
      await page.mouse.move(294, 300);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(quits.length, 0, 'a jitter of 12 px or less does not quit');

      await page.keyboard.press('a');
      await until(async () => quits.length === 1, 'quit_app called on a key');
      await until(async () => (await host.post('count_photos').then(() => false, () => true)), 'the host quits');
    },
  },
  {
    name: 'the desktop tool reads the system status and says the platform cannot change it',
    async run({ page, host, work, artefact }) {
      await seedShow(host, work);
      await page.reload();
      await page.getByRole('tab', { name: 'Clean up' }).click();
      await page.getByRole('navigation', { name: 'Tools' }).getByRole('button', { name: 'Desktop and screen saver' }).click();
      await page.getByText('This is only available on Windows so far.').waitFor();
      await page.getByText(/Put them back here\.$/).waitFor();
      await page.screenshot({ path: artefact('desktop-tool.png') });
      await narrowShot(page, artefact('desktop-tool-narrow.png'));
    },
  },
];
