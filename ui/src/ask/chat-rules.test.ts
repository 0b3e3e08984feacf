import { describe, expect, it } from 'vitest';
import {
  QuestionHistory, conversation, detailRoom, errorTextOf, feedbackBody, peopleNames, readReply, statusNote, userHint, whenText,
  type ChatMessage,
} from './chat-rules';
import { applyChanges, settingsSchema, validChanges, type AskHandlers, type AskValues } from './settings-schema';
import { placeCard } from './card-place';

const values: AskValues = {
  viewerMode: 'window', emailLimitMb: 20, recentDays: 30, networkRescan: { on: true, minutes: 30 },
  analysis: { tags: true, faces: true }, trips: { home: null, confirmed: false, radiusKm: 50, minNights: 1, stopKm: 25 },
};

describe('proposals', () => {
  it('keeps only changes that fit the schema and differ from now', () => {
    const changes = validChanges([
      { setting: 'email_limit_mb', value: 25 },
      { setting: 'no_such_setting', value: 1 },
      { setting: 'recent_days', value: 7.5 },
      { setting: 'recent_days', value: 5000 },
      { setting: 'analysis_tags', value: 1 },
      { setting: 'analysis_faces', value: true },
      { setting: 'network_rescan_minutes', value: 45 },
      { setting: 'viewer_mode', value: 1 },
      { setting: 'trip_radius_km', value: Number.NaN },
      { setting: 'trip_stop_km', value: 12.5 },
      { setting: 'email_limit_mb', value: 35 },
    ], values);
    expect(changes.map((c) => `${c.label}: ${c.from} → ${c.to}`)).toEqual([
      'Size limit of one message: 20 MB → 35 MB',
      'Viewing: The full window → A separate window',
      'Distance within which photos are one stop (km): 25 km → 12.5 km',
    ]);
  });

  it('applies the switches and the trip values together, keeping the ones not proposed', () => {
    const got: Record<string, unknown> = {};
    const h: AskHandlers = {
      viewer: (m) => (got.viewer = m), emailLimit: (n) => (got.email = n), recentDays: (n) => (got.days = n),
      networkRescan: (r) => (got.rescan = r), analysis: (o) => (got.analysis = o), trips: (t) => (got.trips = t),
    };
    applyChanges(validChanges([
      { setting: 'analysis_faces', value: false }, { setting: 'trip_min_nights', value: 3 }, { setting: 'network_rescan_minutes', value: 120 },
    ], values), values, h);
    expect(got).toEqual({
      analysis: { tags: true, faces: false }, rescan: { on: true, minutes: 120 },
      trips: { ...values.trips, minNights: 3 },
    });
  });

  it('describes each setting with its place in Settings and its current label', () => {
    const s = settingsSchema({ ...values, networkRescan: { on: true, minutes: 120 } });
    expect(s).toHaveLength(9);
    expect(s.every((e) => e.description.startsWith('Settings, '))).toBe(true);
    expect(s.find((e) => e.key === 'network_rescan_minutes')?.currentLabel).toBe('2 hours');
  });
});

describe('replies', () => {
  it('accepts only an object with a text reply, and reads its parts strictly', () => {
    expect(readReply('not json')).toBeNull();
    expect(readReply('[1]')).toBeNull();
    expect(readReply('{"reply": 3}')).toBeNull();
    const r = readReply(JSON.stringify({
      reply: 'Hi', goTo: 'settings-secret', proposal: [{ setting: 'x', value: 1 }, { setting: 2, value: 1 }, { setting: 'y' }],
      feedback: [{ category: 'bug', summary: `  ${'x'.repeat(600)}  ` }, { category: 'rant', summary: 'no' }, { category: 'other', summary: '  ' }],
      quota: { remaining: 2, resetsAt: '2026-12-17T00:00:00Z' },
    }));
    expect(r?.goTo).toBeNull();
    expect(r?.proposal).toEqual([{ setting: 'x', value: 1 }]);
    expect(r?.feedback).toEqual([{ category: 'bug', summary: 'x'.repeat(500) }]);
    expect(r?.quota).toEqual({ remaining: 2, resetsAt: '2026-12-17T00:00:00Z' });
    expect(readReply('{"reply":"ok","goTo":"send-print"}')?.goTo).toBe('send-print');
  });

  it('names when the questions come back', () => {
    const now = new Date(2026, 11, 16, 10, 0);
    expect(whenText(undefined, now)).toBe('tomorrow');
    expect(whenText('soon', now)).toBe('tomorrow');
    expect(whenText(new Date(2026, 11, 16, 18, 5).toISOString(), now)).toMatch(/^later today at .*05/);
    expect(whenText(new Date(2026, 11, 17, 9, 0).toISOString(), now)).toMatch(/^tomorrow at /);
    expect(whenText(new Date(2026, 11, 19, 9, 0).toISOString(), now)).toMatch(/^Saturday at /);
    expect(errorTextOf(429, null, now)).toBe("You have used all of today's questions. You can ask again tomorrow. Until then, Vexlo's built-in help answers below.");
    expect(errorTextOf(-1, null, now)).toBe('Ask Vexlo is not set up in this build.');
    expect(errorTextOf(502, null, now)).toBe("I couldn't get an answer just now. Vexlo's built-in help answers below.");
  });
});

describe('the conversation sent', () => {
  it('leaves out errors and local answers, starts and ends with the user, and notes the cards', () => {
    const answered: ChatMessage = {
      role: 'assistant', text: 'a'.repeat(700),
      changes: [{ key: 'email_limit_mb', label: 'Size limit of one message', value: 25, from: '20 MB', to: '25 MB' }], card: 'applied',
    };
    const msgs: ChatMessage[] = [
      { role: 'assistant', text: 'left over' },
      { role: 'user', text: 'one' },
      answered,
      { role: 'error', text: 'oops' },
      { role: 'assistant', text: 'local', local: true },
      { role: 'user', text: 'two' },
    ];
    const sent = conversation(msgs);
    expect(sent.map((m) => m.role)).toEqual(['user', 'assistant', 'user']);
    expect(sent[1].text.length).toBe(600);
    expect(sent[1].text.endsWith('\n[Applied: Size limit of one message 20 MB → 25 MB.]')).toBe(true);
    expect(conversation(msgs.slice(0, 3))).toEqual([]);
  });

  it('cuts a long note and tells a running search', () => {
    const long = statusNote({ role: 'assistant', text: '', find: { status: 'done', line: 'x'.repeat(300) } });
    expect(long).toHaveLength(250);
    expect(long.endsWith('…]')).toBe(true);
    expect(statusNote({ role: 'assistant', text: '', find: { status: 'asking', line: '' }, notes: [], noteCard: 'sent' }))
      .toBe('[Passed on to the developer. Search under way.]');
  });
});

describe('user state hint', () => {
  it.each([
    [{ picked: 0, pickedVideos: 0, chosen: false, chosenVideo: false, workingOn: 'tag' as const }, /^The tools are working on the photos with one of the user's tags[^]*tag\.$/],
    [{ picked: 1, pickedVideos: 0, chosen: false, chosenVideo: false, workingOn: 'picked' as const }, /^1 photo is picked\. .*use the picked photo\.\).*\(the picked photos include no video\)/],
    [{ picked: 3, pickedVideos: 2, chosen: true, chosenVideo: true, workingOn: 'picked' as const }, /^3 photos are picked\..*the 3 picked photos.*holds 2 videos \(among 3 picked\)/],
    [{ picked: 0, pickedVideos: 0, chosen: true, chosenVideo: true, workingOn: 'picked' as const }, /^No photos are picked .* the video the user has chosen will be used/],
    [{ picked: 0, pickedVideos: 0, chosen: false, chosenVideo: false, workingOn: 'picked' as const }, /^Nothing is picked or chosen: .*\(none is chosen\)/],
  ])('%#', (state, pattern) => {
    expect(userHint(state)).toMatch(pattern);
  });
});

describe('small rules', () => {
  it('sends plain, distinct names, most photographed first', () => {
    expect(peopleNames([
      { name: 'Bo', count: 1 }, { name: 'Anna', count: 9 }, { name: 'anna', count: 3 }, { name: null, count: 50 },
      { name: '<b>', count: 8 }, { name: 'x'.repeat(41), count: 7 }, { name: ' Cy ', count: 5 },
    ])).toEqual(['Anna', 'Cy', 'Bo']);
  });

  it('adds the detail to the first note within 500 characters', () => {
    const body = JSON.parse(feedbackBody({ category: 'bug', summary: 's'.repeat(450) }, 'd'.repeat(100), 'linux'));
    expect(body.summary).toHaveLength(500);
    expect(body.summary).toContain('\n\nMore from the user: ddd');
    expect(detailRoom('s'.repeat(450))).toBe(28);
    expect(JSON.parse(feedbackBody({ category: 'other', summary: 'hi' }, '  ', 'mac'))).toEqual({ category: 'other', summary: 'hi', platform: 'mac' });
  });

  it('recalls questions with Up and Down and gives the draft back', () => {
    const h = new QuestionHistory();
    expect(h.up('draft')).toBeNull();
    h.add('a');
    h.add('b');
    h.add('b');
    expect(h.items).toEqual(['a', 'b']);
    expect(h.down()).toBeNull();
    expect(h.up('draft')).toBe('b');
    expect(h.up('b')).toBe('a');
    expect(h.up('a')).toBeNull();
    expect(h.down()).toBe('b');
    expect(h.down()).toBe('draft');
    expect(h.index).toBe(-1);
  });

  it('places the card under the button, or where it was moved, inside the window', () => {
    const anchor = { left: 1150, right: 1182, bottom: 40 };
    expect(placeCard({ w: 380, h: 540 }, anchor, { w: 1200, h: 800 })).toEqual({ w: 380, h: 540, left: 808, top: 52, arrow: 358 });
    expect(placeCard({ w: 380, h: 540 }, anchor, { w: 1200, h: 400 }).h).toBe(340);
    expect(placeCard({ w: 100, h: 100, left: -50, top: 2000 }, anchor, { w: 1200, h: 800 })).toEqual({ w: 300, h: 280, left: 8, top: 752, arrow: null });
  });
});
