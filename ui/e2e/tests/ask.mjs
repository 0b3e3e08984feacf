// Ask Vexlo: the card under the "?" button, answers from a question service on
// 127.0.0.1, the built-in help when it cannot answer, proposals, notes and
// the picture search.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { narrowShot, until, writeJpegs } from '../fixtures.mjs';
import { startFakeAsk } from '../fake-ask.mjs';

const library = (work) => path.join(work, 'library');
let service = null;

async function withService(work) {
  service = await startFakeAsk();
  mkdirSync(library(work), { recursive: true });
}
const hostArgs = () => ['--endpoint', `ask=${service.base}`];

async function openLibrary(page, host, work, count) {
  await host.call('scan_folders', { paths: [library(work)] });
  await until(async () => (await host.call('count_photos', {})) === count, `${count} photos in the library`);
  await page.reload();
  await page.getByText(count === 1 ? '1 item' : `${count} items`, { exact: true }).first().waitFor({ timeout: 60_000 });
}

async function ask(page, question) {
  const box = page.getByRole('textbox', { name: 'Ask a question' });
  await box.fill(question);
  await box.press('Enter');
}

export default [
  {
    name: 'Ask Vexlo answers from the built-in help when the day is used up, applies a proposal and passes a note on',
    setup: async ({ work }) => {
      await withService(work);
      writeJpegs(library(work), 2);
    },
    hostArgs,
    async run({ page, host, work, artefact }) {
      try {
        await openLibrary(page, host, work, 2);
        await page.keyboard.press('F1');
        const card = page.getByRole('dialog', { name: 'Ask Vexlo' });
        await card.getByText('Ask how to do something in Vexlo, or say what you want changed.').waitFor();
        await page.screenshot({ path: artefact('ask-empty.png') });

        service.answer(429, { quota: { remaining: 0 } });
        await ask(page, 'how do I remove duplicates');
        await card.getByText("You have used all of today's questions. You can ask again tomorrow. Until then, Vexlo's built-in help answers below.").waitFor();
        await card.getByText("From Vexlo's built-in help").waitFor();
        await card.getByText('To tidy duplicates:').waitFor();
        const go = card.getByRole('button', { name: 'Open Duplicates in Clean up' });
        await go.waitFor();
        await page.screenshot({ path: artefact('ask-quota.png') });

        const sent = JSON.parse(service.asked[0].body);
        assert.match(service.asked[0].installId, /^[0-9a-f-]{36}$/);
        assert.deepEqual(sent.messages, [{ role: 'user', text: 'how do I remove duplicates' }]);
        assert.equal(sent.context.settings.length, 9);
        assert.equal(sent.context.places.length, 24);
        assert.equal(sent.context.find, true);
        assert.match(sent.context.guide, /WORKING ON SEVERAL PHOTOS/);
        assert.match(sent.context.photos.hint, /^Nothing is picked or chosen/);

        service.answer(200, { reply: '', proposal: [{ setting: 'email_limit_mb', value: 25 }, { setting: 'bogus', value: 1 }], goTo: 'settings-secret' });
        await ask(page, 'let emails carry 25 MB');
        await card.getByText('Size limit of one message: 20 MB → 25 MB').waitFor();
        assert.equal(await card.getByText('bogus').count(), 0);
        await page.screenshot({ path: artefact('ask-proposal.png') });
        await card.getByRole('button', { name: 'Apply' }).click();
        await card.getByText('Applied.', { exact: true }).waitFor();
        assert.equal(await page.evaluate(() => localStorage.getItem('emailLimitMb')), '25');
        // The answer before the error and the local answer goes back with what became of its card.
        const second = JSON.parse(service.asked[1].body);
        assert.deepEqual(second.messages.map((m) => m.role), ['user', 'user']);

        service.answer(200, { reply: 'Vexlo has no dark mode yet.', feedback: [{ category: 'feature_request', summary: 'A dark mode' }] });
        await ask(page, 'is there a dark mode?');
        await card.getByText('Pass this on to the developer?').waitFor();
        await card.getByText('Feature request: A dark mode').waitFor();
        await card.getByLabel('Add more detail (optional)').fill('for the evenings');
        await page.screenshot({ path: artefact('ask-note.png') });
        await narrowShot(page, artefact('ask-note-narrow.png'));
        await card.getByRole('button', { name: 'Yes' }).click();
        await card.getByText('Sent. Thank you.').waitFor();
        assert.equal(service.notes.length, 1);
        assert.equal(JSON.parse(service.notes[0].body).summary, 'A dark mode\n\nMore from the user: for the evenings');
        const third = JSON.parse(service.asked[2].body);
        assert.match(third.messages.find((m) => m.role === 'assistant').text, /\[Applied: Size limit of one message 20 MB → 25 MB\.\]$/);

        // Up recalls the last question.
        const box = card.getByRole('textbox', { name: 'Ask a question' });
        await box.press('ArrowUp');
        assert.equal(await box.inputValue(), 'is there a dark mode?');

        // The answer is drawn as text: markup in it shows as it is, and only its ** pairs turn bold.
        const markup = '<img src=x onerror="document.title=1"> <b>not bold</b>';
        service.answer(200, { reply: `Press **Tag…** then ${markup}` });
        await ask(page, 'tag them');
        await card.getByText(`then ${markup}`).waitFor();
        assert.equal(await card.locator('.bubble img, .bubble b').count(), 0);
        assert.equal(await card.locator('.bubble strong', { hasText: 'Tag…' }).count(), 1);

        await go.click();
        await page.getByRole('tab', { name: 'Clean up', selected: true }).waitFor();
        await box.focus();
        await page.keyboard.press('Escape');
        await until(async () => (await card.count()) === 0, 'Escape to close the card');
        await page.getByRole('button', { name: 'Ask Vexlo', exact: true }).click();
        await card.getByRole('button', { name: 'Close Ask Vexlo' }).click();
        await until(async () => (await card.count()) === 0, 'the close button to close the card');
      } finally {
        await service.close();
      }
    },
  },
  {
    name: 'with Ask Vexlo switched off the card says so and opens its Settings page',
    setup: async ({ work }) => {
      await withService(work);
      writeJpegs(library(work), 1);
    },
    hostArgs,
    async run({ page, host, work, artefact }) {
      try {
        await page.evaluate(() => localStorage.setItem('askOn', 'false'));
        await openLibrary(page, host, work, 1);
        await page.getByRole('button', { name: 'Ask Vexlo', exact: true }).click();
        const card = page.getByRole('dialog', { name: 'Ask Vexlo' });
        await card.getByText('Ask Vexlo is turned off, so no questions are sent.').waitFor();
        await page.screenshot({ path: artefact('ask-off.png') });
        await card.getByRole('button', { name: 'Open Settings' }).click();
        await page.locator('h2', { hasText: 'Ask Vexlo' }).waitFor();
        await page.getByLabel('Let me ask Vexlo questions and have it change settings').check();
        await card.getByText('Ask how to do something in Vexlo, or say what you want changed.').waitFor();
        await page.screenshot({ path: artefact('settings-ask.png') });
        assert.equal(service.asked.length, 0);
      } finally {
        await service.close();
      }
    },
  },
  {
    name: 'a search asked for by date shows what it found in Browse',
    pendingOn: 'find_run',
    setup: async ({ work }) => {
      await withService(work);
      const names = writeJpegs(library(work), 3);
      const dates = ['2024:03:05 09:15:00', '2024:11:20 16:00:00', '2019:06:14 10:00:00'];
      names.forEach((n, i) => execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${dates[i]}`, '--', path.join(library(work), n)]));
    },
    hostArgs,
    async run({ page, host, work, artefact }) {
      try {
        await openLibrary(page, host, work, 3);
        service.answer(200, { reply: 'Looking for your photos from 2024.', find: { when: { from: '2024-01-01', to: '2024-12-31', label: '2024' } } });
        await page.keyboard.press('F1');
        await ask(page, 'show me my photos from 2024');
        const card = page.getByRole('dialog', { name: 'Ask Vexlo' });
        await card.getByText('Found 2 photos. Browse is showing them.').waitFor({ timeout: 60_000 });
        await page.getByText('Found: 2024').waitFor();
        await page.getByText('2 items').first().waitFor();
        await page.screenshot({ path: artefact('ask-found.png') });
        await narrowShot(page, artefact('ask-found-narrow.png'));
      } finally {
        await service.close();
      }
    },
  },
];
