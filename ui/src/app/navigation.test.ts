import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Navigation } from './navigation.svelte';

function storage() {
  const data = new Map<string, string>();
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
  };
}

describe('main window navigation', () => {
  let closed = 0;
  let faces = true;
  const make = () => new Navigation(() => closed++, () => faces);

  beforeEach(() => {
    closed = 0;
    faces = true;
    vi.stubGlobal('localStorage', storage());
  });
  afterEach(() => vi.unstubAllGlobals());

  it('lists the tabs in order, People only while faces are on, and falls back to Browse without it', () => {
    const nav = make();
    expect(nav.tabs.map((t) => t.id)).toEqual(['browse', 'faces', 'send', 'create', 'cleanup', 'transfer', 'settings']);
    nav.show('faces');
    expect([nav.tab, nav.peopleShown, closed]).toEqual(['faces', true, 1]);
    faces = false;
    const again = make();
    again.tab = 'faces';
    again.keepTabShown();
    expect(again.tab).toBe('browse');
    expect(again.tabs.some((t) => t.id === 'faces')).toBe(false);
  });

  it.each([
    ['browse', 'browse', 'folders', null],
    ['people', 'faces', 'folders', null],
    ['settings-trips', 'settings', 'trips', null],
    ['create-slideshow', 'create', 'folders', 'slideshow'],
  ] as const)('goes to %s', (place, tab, page, tool) => {
    const nav = make();
    nav.goTo(place);
    expect([nav.tab, nav.settingsPage, nav.askedTool]).toEqual([tab, page, tool]);
    expect(closed).toBe(1);
  });

  it('opens a tool on the picks or the current photo, keeping the source of tools that have their own', () => {
    const nav = make();
    expect(nav.openToolOn('email', 'current')).toBe(true);
    expect([nav.tab, nav.askedTool, nav.toolSource]).toEqual(['send', 'email', 'current']);
    expect(nav.openToolOn('slideshow', 'picked')).toBe(true);
    expect([nav.tab, nav.toolSource]).toEqual(['create', 'current']);
    expect(JSON.parse(localStorage.getItem('tools.sources') ?? '{}').slideshow).toBe('picked');
    expect(nav.openToolOn('dates', 'picked')).toBe(false);
    expect(nav.tab).toBe('create');
  });
});
