import { describe, expect, it } from 'vitest';
import { HELP_TOPICS } from './help-topics';
import { localAnswer, matchTopics, normalisedWords } from './help-match';
import { GO_TO_PLACES, navigationOf, placeLabel, placeOpens } from './places';
import { answerBlocks } from './answer-pieces';
import { builtInAnswer } from './local-help';
import { userGuide } from './guide';
import type { Tool } from '../tools/catalogue';

describe('help topics', () => {
  it('has the 36 topics, each with a known place or none', () => {
    expect(HELP_TOPICS).toHaveLength(36);
    expect(new Set(HELP_TOPICS.map((t) => t.id)).size).toBe(36);
    for (const t of HELP_TOPICS) if (t.goTo) expect(GO_TO_PLACES).toContain(t.goTo);
  });

  it.each([
    ['Printing photos', ['print', 'photo']],
    ['How do I do it?', []],
    ['emailed copies', ['email', 'copy']],
    ['classes boxes fizzes churches wishes', ['class', 'box', 'fizz', 'church', 'wish']],
    ['glass tiles', ['glass', 'tile']],
    ['sing bus', ['sing', 'bus']],
  ])('normalises %j', (text, words) => {
    expect(normalisedWords(text)).toEqual(words);
  });

  it.each([
    ['how do I crop a photo', ['edit', 'notyet']],
    ['How can I print my photos?', ['print']],
    ['email this photo to my mum', ['email']],
    ['how do I pick several photos', ['pick']],
    ['where are my duplicates', ['duplicates']],
    ['make a photo mosaic', ['mosaic']],
    ['put back my original wallpaper', ['desktop-revert']],
    ['the photos have the wrong date', ['dates']],
    ['copy photos from my SD card', ['import']],
    ['is my data sent to a server?', ['privacy']],
    ['save a frame from a video', ['videoframe']],
    ['what version is this', ['about']],
    ['how do I', []],
  ])('%j picks %j', (question, ids) => {
    expect(matchTopics(question).map((t) => t.id)).toEqual(ids);
  });
});

describe('local answers', () => {
  const picked2 = { picked: 2, chosen: false, workingOn: 'picked' as const };

  it('starts a photo topic with what the tools would use, unless the question names one item', () => {
    const print = localAnswer('how do I print', picked2);
    expect(print?.goTo).toBe('send-print');
    expect(print?.text.split('\n')[0]).toBe('You have **2 photos** picked, so you can go straight to the tool.');
    expect(localAnswer('how do I email this photo', picked2)?.text.startsWith('To email photos or videos:')).toBe(true);
    expect(localAnswer('how do I print', { picked: 0, chosen: true, workingOn: 'picked' })?.text.split('\n')[0]).toContain('Working on: Current');
    expect(localAnswer('how do I print', { picked: 0, chosen: false, workingOn: 'tag' })?.text.split('\n')[0]).toContain('one of your tags');
    expect(localAnswer('how do I print', null)?.text.startsWith('To print:')).toBe(true);
  });

  it('says a tool is not here yet, and offers no button to it', () => {
    const tools: Tool[] = [{ id: 'duplicates', group: 'cleanup', label: 'Duplicates', built: true }, { id: 'print', group: 'send', label: 'Print', built: false }];
    const a = builtInAnswer('how do I print', null, { tabs: ['browse', 'cleanup', 'settings'], tools });
    expect(a?.text).toBe('Print is not in this version of Vexlo yet: it is still to come.');
    expect(a?.goTo).toBeNull();
    const d = builtInAnswer('remove duplicates', null, { tabs: ['browse', 'cleanup', 'settings'], tools });
    expect(d?.goTo).toBe('cleanup-duplicates');
    expect(d?.text.startsWith('To tidy duplicates:')).toBe(true);
  });
});

describe('go-to places', () => {
  it.each([
    ['browse', 'Open Browse'],
    ['people', 'Open People'],
    ['settings-analysis', 'Open Picture analysis in Settings'],
    ['settings-nowhere', 'Open Settings in Settings'],
    ['send-print', 'Open Print in Send'],
    ['cleanup-missing-dates', 'Open Missing dates in Clean up'],
    ['nowhere-at-all', 'Open'],
  ])('labels %s as %j', (id, label) => {
    expect(placeLabel(id)).toBe(label);
  });

  it('splits at the first hyphen and opens only what the window has', () => {
    expect(navigationOf('cleanup-missing-dates')).toEqual({ kind: 'tool', group: 'cleanup', tool: 'missing-dates' });
    expect(navigationOf('people')).toEqual({ kind: 'tab', tab: 'faces' });
    const ctx = { tabs: ['browse', 'cleanup', 'settings'] };
    expect(placeOpens('cleanup-duplicates', ctx)).toBe(true);
    expect(placeOpens('people', ctx)).toBe(false);
    expect(placeOpens('settings-email', { tabs: ['browse'] })).toBe(false);
    expect(placeOpens('settings-ask', ctx)).toBe(true);
  });
});

describe('answer rendering', () => {
  it('reads steps, points, paragraphs and bold runs', () => {
    expect(answerBlocks('To print:\n1. Pick **them**.\n2) Open it.\n- one\n• two\nDone')).toEqual([
      { kind: 'paragraph', runs: [{ text: 'To print:', bold: false }] },
      { kind: 'steps', items: [[{ text: 'Pick ', bold: false }, { text: 'them', bold: true }, { text: '.', bold: false }], [{ text: 'Open it.', bold: false }]] },
      { kind: 'points', items: [[{ text: 'one', bold: false }], [{ text: 'two', bold: false }]] },
      { kind: 'paragraph', runs: [{ text: 'Done', bold: false }] },
    ]);
  });

  it('splits inline steps only when numbered in sequence', () => {
    const b = answerBlocks('Do this: 1. Open Send. 2. Press Print.');
    expect(b.map((x) => x.kind)).toEqual(['paragraph', 'steps']);
    expect(answerBlocks('Pages 2. and 3. only')).toHaveLength(1);
  });

  it('shows the rest after a stray marker as plain text', () => {
    expect(answerBlocks('a **b** c **d')[0]).toEqual({
      kind: 'paragraph', runs: [{ text: 'a ', bold: false }, { text: 'b', bold: true }, { text: ' c d', bold: false }],
    });
  });
});

describe('user guide', () => {
  it('leaves out the sections of screens the window lacks and lists the tools to come', () => {
    const tools: Tool[] = [{ id: 'email', group: 'send', label: 'Email', built: false }];
    const g = userGuide({ tabs: ['browse', 'settings'] }, tools);
    expect(g).toContain('WORKING ON SEVERAL PHOTOS');
    expect(g).not.toContain('CLEAN UP\n');
    expect(g).toContain('Soon: Email (Send).');
    expect(userGuide({ tabs: ['browse', 'faces', 'cleanup', 'transfer', 'settings'] })).toContain('CLEAN UP\n');
  });
});
