import { describe, expect, it } from 'vitest';
import type { OsStatus } from '../../lib/api/types';
import { anythingOurs, osRows } from './desktop-rules';

const status = (patch: Partial<OsStatus> = {}): OsStatus => ({
  supported: true, desktop: { ours: false, original: null }, lock: { ours: false, original: null }, saver: { ours: false, original: null }, scheduled: false,
  ...patch,
});
const row = (s: OsStatus, name: string) => osRows(s).find((r) => r.name === name)!;

describe('the desktop tool rows', () => {
  it('with nothing of Vexlo, each row says so and only the lock screen settings are offered', () => {
    const s = status();
    expect(osRows(s).map((r) => [r.name, r.state, r.buttons.map((b) => b.label)])).toEqual([
      ['Desktop picture', 'Your own picture.', []],
      ['Lock screen picture', 'Your own picture.', ['Settings']],
      ['Screen saver', 'Vexlo is not your screen saver.', []],
      ['Daily photo', 'Not scheduled.', []],
    ]);
    expect(anythingOurs(s)).toBe(false);
  });

  it('names the user\'s own picture when it is known, from a path of either kind', () => {
    expect(row(status({ desktop: { ours: true, original: '/home/ann/Pictures/lake.jpg' } }), 'Desktop picture').state)
      .toBe('A picture set by Vexlo. Yours was lake.jpg.');
    expect(row(status({ lock: { ours: true, original: 'C:\\Users\\ann\\sea.png' } }), 'Lock screen picture').state)
      .toBe('A picture set by Vexlo. Yours was sea.png.');
  });

  it('keeps the lock screen "Put back" disabled when the user\'s own picture is unknown, and says so', () => {
    const lock = row(status({ lock: { ours: true, original: null } }), 'Lock screen picture');
    expect(lock.state).toBe('A picture set by Vexlo. Vexlo does not know which was yours.');
    expect(lock.buttons[0]).toMatchObject({ label: 'Put back', does: 'lock', enabled: false,
      title: 'Vexlo does not know which picture was yours: choose it in Windows settings' });
  });

  it('offers each part back only when it is Vexlo\'s, and everything when any is', () => {
    const s = status({ desktop: { ours: true, original: null }, saver: { ours: true, original: null }, scheduled: true });
    expect(row(s, 'Desktop picture').buttons.map((b) => b.does)).toEqual(['desktop']);
    expect(row(s, 'Screen saver').buttons.map((b) => b.does)).toEqual(['saver']);
    expect(row(s, 'Daily photo').buttons.map((b) => [b.label, b.does])).toEqual([['Stop', 'daily']]);
    expect(anythingOurs(status({ scheduled: true }))).toBe(true);
  });
});
