import { describe, expect, it } from 'vitest';
import { TOOLS, type Tool } from '../tools/catalogue';
import { actionEntries, chosenEntries, directEntries, isDefaultChoice, moreGroups, toolBarLimit, withEntry } from './action-bar';

const built = (ids: string[]): Tool[] => TOOLS.map((t) => ({ ...t, built: ids.includes(t.id) }));

describe('action bar entries', () => {
  it('are the tools that work on chosen photos, with Tag… third', () => {
    expect(actionEntries().map((e) => e.id)).toEqual(['email', 'print', 'tag', 'share', 'collage', 'slideshow', 'edit', 'dates', 'hide', 'move']);
  });

  it('are usable when built, or for Tag and Hide; Fix dates and Copy or move never are', () => {
    const usable = (tools: Tool[]) => actionEntries(tools).filter((e) => e.usable).map((e) => e.id);
    expect(usable(built([]))).toEqual(['tag', 'hide']);
    expect(usable(built(['email', 'dates', 'move']))).toEqual(['email', 'tag', 'hide']);
  });

  it('direct buttons are the chosen usable ones in bar order, up to the limit', () => {
    const entries = actionEntries(built(['email', 'print', 'share']));
    const ids = (list: { id: string }[]) => list.map((e) => e.id);
    expect(ids(directEntries(entries, ['tag', 'share', 'email'], 3))).toEqual(['email', 'tag', 'share']);
    expect(ids(directEntries(entries, ['tag', 'share', 'email'], 2))).toEqual(['email', 'tag']);
    expect(ids(directEntries(entries, ['tag', 'share', 'email'], 3, false))).toEqual(['email', 'share']);
    expect(directEntries(entries, ['email'], 0)).toEqual([]);
  });

  it('"More" holds the usable rest under Send, Create and Tags', () => {
    const entries = actionEntries(built(['email', 'print', 'slideshow']));
    const direct = directEntries(entries, ['email', 'tag'], 3);
    expect(moreGroups(entries, direct).map((g) => [g.group, g.entries.map((e) => e.id)])).toEqual([
      ['Send', ['print']],
      ['Create', ['slideshow']],
      ['Tags', ['hide']],
    ]);
  });

  it.each([
    [1200, 3, 3],
    [900, 3, 3],
    [800, 3, 1],
    [741, 3, 0],
    [600, 3, 0],
    [2000, 1, 1],
  ])('a tool bar %d pixels wide shows %d of %d', (width, count, want) => expect(toolBarLimit(width, count)).toBe(want));

  it('reads the chosen entries, falling back to the default', () => {
    expect(chosenEntries(['hide'])).toEqual(['hide']);
    expect(chosenEntries(null)).toEqual(['email', 'print', 'tag']);
    expect(chosenEntries([1, 'x'])).toEqual(['email', 'print', 'tag']);
  });

  it('keeps the choice in action-bar order whatever is ticked', () => {
    expect(withEntry(['tag', 'email'], 'hide', true)).toEqual(['email', 'tag', 'hide']);
    expect(withEntry(['email', 'print', 'tag'], 'print', false)).toEqual(['email', 'tag']);
    expect([isDefaultChoice(['email', 'print', 'tag']), isDefaultChoice(['print', 'email', 'tag'])]).toEqual([true, false]);
  });
});
