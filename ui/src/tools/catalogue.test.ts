import { describe, expect, it } from 'vitest';
import { chooseTool, shownGroups, type Tool } from './catalogue';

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
