import { describe, expect, it } from 'vitest';
import { chooseTool, shownGroups, videosOnlyTitle, type Tool } from './catalogue';

const tools: Tool[] = [
  { id: 'a', group: 'transfer', label: 'A', built: false },
  { id: 'b', group: 'transfer', label: 'B', built: true },
  { id: 'c', group: 'transfer', label: 'C', built: true },
  { id: 'd', group: 'send', label: 'D', built: false },
];

describe('choosing the tool of a tab', () => {
  it.each([
    ['c', null, 'c'],
    ['d', 'c', 'c'],
    [null, 'a', 'b'],
    [null, null, 'b'],
  ])('asked %j, stored %j → %j', (asked, stored, want) => {
    expect(chooseTool('transfer', asked, stored, tools)?.id).toBe(want);
  });

  it('a tab with no working tool is not shown', () => {
    expect(shownGroups(tools)).toEqual(['transfer']);
    expect(chooseTool('send', null, null, tools)).toBeNull();
  });
});

describe('tools a set of videos alone cannot use', () => {
  it.each([
    ['print', false, 3, 0, "Videos can't be printed"],
    ['collage', false, 3, 0, "Videos can't go in a collage"],
    ['collage', true, 3, 0, null],
    ['collage', false, 3, 1, null],
    ['collage', false, 0, 0, null],
    ['email', false, 3, 0, null],
  ])('%s (open %s, %i items, %i pictures) → %j', (id, current, items, pictures, want) => {
    expect(videosOnlyTitle(id, current, items, pictures)).toBe(want);
  });
});
