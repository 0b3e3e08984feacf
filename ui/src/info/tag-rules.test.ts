import { describe, expect, it } from 'vitest';
import { enterChoice, pickerList, tagName } from './tag-rules';

describe('tag names', () => {
  it.each([
    ['#Beach   day', 'Beach day'],
    ['  sea ', 'sea'],
    ['##x', '#x'],
    ['#', null],
    ['   ', null],
    ['a'.repeat(60), 'a'.repeat(60)],
    ['a'.repeat(61), null],
  ])('%j → %j', (typed, name) => expect(tagName(typed)).toBe(name));
});

describe('tag picker', () => {
  const tags = [{ name: 'Beach', on: 2 }, { name: 'Beach day', on: 0 }, { name: 'Family', on: 1 }, { name: 'Sea', on: 0 }];
  it('offers to create the tidied name unless a tag has it, and marks tags on all', () => {
    const list = pickerList(tags, '#Beach   day', 2);
    expect(list.create).toBeNull();
    expect(pickerList(tags, '#Beach   walk', 2).create).toBe('Beach walk');
    expect(pickerList(tags, 'a'.repeat(61), 2).create).toBeNull();
    expect(pickerList(tags, 'bea', 2).rows.map((r) => [r.name, r.all])).toEqual([['Beach', true], ['Beach day', false]]);
  });
  it('lists at most six and counts the rest', () => {
    const many = Array.from({ length: 9 }, (_, i) => ({ name: `t${i}`, on: 0 }));
    const list = pickerList(many, 't', 1);
    expect([list.rows.length, list.more]).toEqual([6, 3]);
  });
  it.each([
    ['beach day', 'Beach day'],
    ['fam', 'Family'],
    ['bea', null],
    ['beach', null],
    ['#Holiday  2024', 'Holiday 2024'],
    ['', null],
  ])('Enter on %j chooses %j', (typed, want) => expect(enterChoice(tags, typed, 2)).toBe(want));
});
