import { describe, expect, it } from 'vitest';
import { HELP_TOPICS } from './help-topics';
import { localAnswer, matchTopics, normalisedWords } from './help-match';
import { GO_TO_PLACES, navigationOf, placeLabel, placeOpens } from './places';
import { answerBlocks } from './answer-pieces';
import { builtInAnswer } from './local-help';
import { userGuide } from './guide';
import { TOOLS, type Tool } from '../tools/catalogue';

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

  it.each([
    ['how do I save a filter set', 'To keep a combination of filters under a name:', 'browse'],
    ['keep this confidential', 'To keep a photo out of the sync folder:', 'browse'],
    ['share with a friend on whatsapp', 'To share photos or videos with someone:', 'send-share'],
  ])('answers %j with what this build does', (question, first, place) => {
    const a = builtInAnswer(question, null, { tabs: ['browse', 'send', 'create', 'cleanup', 'transfer', 'settings'] });
    expect(a?.text.split('\n')[0]).toBe(first);
    expect(a?.text).not.toContain('not in this version');
    expect(a?.goTo).toBe(place);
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
  const HEADINGS = [
    'WHAT VEXLO IS', 'THE WINDOW', 'BROWSE', 'WORKING ON SEVERAL PHOTOS', 'ASK VEXLO FIND', 'SEND', 'CREATE', 'TAGS', 'CLEAN UP',
    'IMPORT/EXPORT AND THE SYNC FOLDER', 'PEOPLE', 'TRIPS', 'SETTINGS', 'PRIVACY', 'ANSWERS THAT ARE EASY TO GET WRONG',
    'EXAMPLES FOR THIS VERSION',
  ];
  const RELIED_ON = [
    'Send and Create work on a set of photos, chosen at the top in Working on: Picked, Current (the photo chosen in Browse), or one of your tags. Clean up and Import/Export work on the whole library and have no Working on.',
    'Choosing a photo (one click) is not picking: the tools use the chosen photo only when Working on is Current.',
    'If nothing is picked and a photo is chosen in Browse, Send and Create start on Current by themselves.',
    'Never tell the user to pick photos they have already picked.',
    'Videos are always emailed exactly as they are. Vexlo cannot make a video smaller or split one across emails.',
    'A request for a feature that is only listed as "soon" or that is not mentioned here: say Vexlo does not have it yet and pass it on as feedback.',
    'Call go_to with send-email.',
  ];

  it('opens with its instructions, then every section in order, one point per line, with the sentences answers rely on', () => {
    const g = userGuide();
    expect(g.startsWith('Use this guide to explain how the app works and where things are.')).toBe(true);
    const at = HEADINGS.map((h) => g.indexOf(`\n\n${h}\n`));
    expect(at.filter((i) => i < 0)).toEqual([]);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    const body = g.split('\n').slice(1).filter((l) => l !== '' && !/^[A-Z/ ]+$/.test(l));
    expect(body.filter((l) => !l.startsWith('- '))).toEqual([]);
    for (const s of RELIED_ON) expect(g).toContain(s);
    expect(g.length).toBeGreaterThan(15_000);
    expect(g.length).toBeLessThan(25_000);
  });

  it('leaves out the lines of a tool this build lacks and lists it as soon', () => {
    const g = userGuide(TOOLS.map((t) => (t.id === 'share' ? { ...t, built: false } : t)));
    expect(g).not.toContain('Share takes up to 100');
    expect(g).toContain('- Soon: Share (Send), Fix dates, Copy or move to folders.');
    expect(userGuide()).toContain('- Soon: Fix dates, Copy or move to folders.');
  });
});
