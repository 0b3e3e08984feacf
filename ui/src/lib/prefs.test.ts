import { afterEach, describe, expect, it, vi } from 'vitest';
import { flagPreference, kindPreference, readPreference, viewerModePreference, widthPreference, writePreference } from './prefs';

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) {
    return this.items.has(k) ? this.items.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, v);
  }
}

function withStorage(items: Record<string, string>) {
  const s = new MemoryStorage();
  for (const [k, v] of Object.entries(items)) s.items.set(k, v);
  vi.stubGlobal('localStorage', s);
  return s;
}

afterEach(() => vi.unstubAllGlobals());

describe('preference store', () => {
  it('reads JSON values and falls back on absent or broken ones', () => {
    withStorage({ a: '{"x":1}', bad: '{not json' });
    expect(readPreference('a', null)).toEqual({ x: 1 });
    expect(readPreference('missing', 5)).toBe(5);
    expect(readPreference('bad', 'fallback')).toBe('fallback');
  });

  it('falls back silently when the storage throws', () => {
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    });
    expect(readPreference('kind', 'x')).toBe('x');
    expect(() => writePreference('kind', 'photo')).not.toThrow();
  });

  it('writes JSON text', () => {
    const s = withStorage({});
    writePreference('pane.left', 300);
    writePreference('kind', 'video');
    expect(s.items.get('pane.left')).toBe('300');
    expect(s.items.get('kind')).toBe('"video"');
  });

  it.each([
    ['"photo"', 'photo'],
    ['"video"', 'video'],
    ['"all"', null],
    ['3', null],
  ])('kind %s reads as %s', (stored, want) => {
    withStorage({ kind: stored });
    expect(kindPreference()).toBe(want);
  });

  it.each([
    [undefined, 'window'],
    ['"popout"', 'popout'],
    ['"other"', 'window'],
  ])('viewerMode %s reads as %s', (stored, want) => {
    withStorage(stored === undefined ? {} : { viewerMode: stored });
    expect(viewerModePreference()).toBe(want);
  });

  it.each([
    [undefined, true],
    ['false', false],
    ['true', true],
    ['0', true],
    ['"false"', true],
  ])('groupByDate %s reads as %s', (stored, want) => {
    withStorage(stored === undefined ? {} : { groupByDate: stored });
    expect(flagPreference('groupByDate')).toBe(want);
  });

  it('keeps only numeric widths', () => {
    withStorage({ 'pane.left': '"wide"', 'pane.right': '310' });
    expect(widthPreference('pane.left', 260)).toBe(260);
    expect(widthPreference('pane.right', 280)).toBe(310);
  });
});
