import { describe, expect, it } from 'vitest';
import { dateTree, keyRange, keyText, openedBy, UNDATED_SINCE, UNDATED_UNTIL } from './date-keys';

describe('date keys', () => {
  it.each([
    ['d:2024-03-05', { since: 1709596800, until: 1709683200 }],
    ['m:2024-03', { since: 1709251200, until: 1711929600 }],
    ['m:2024-12', { since: 1733011200, until: 1735689600 }],
    ['y:2024', { since: 1704067200, until: 1735689600 }],
    ['undated', { since: UNDATED_SINCE, until: UNDATED_UNTIL }],
    ['d:2024-02-30', null],
    ['d:2023-02-29', null],
    ['m:2024-13', null],
    ['m:2024-00', null],
    ['w:2024', null],
  ])('%s', (key, range) => expect(keyRange(key)).toEqual(range));

  it.each([
    ['d:2024-03-05', '5 March 2024'],
    ['m:2024-03', 'March 2024'],
    ['y:2024', '2024'],
    ['undated', 'items without a date'],
  ])('%s reads %j', (key, text) => expect(keyText(key)).toBe(text));
});

describe('date tree', () => {
  const groups = [
    { day: '2024-03-09', count: 2, first_index: 0 },
    { day: '2024-03-05', count: 3, first_index: 2 },
    { day: '2024-01-01', count: 1, first_index: 5 },
    { day: '2023-12-31', count: 4, first_index: 6 },
    { day: null, count: 7, first_index: 10 },
  ];
  it('counts years, months and days and leaves the undated out', () => {
    const tree = dateTree(groups);
    expect(tree.map((y) => [y.year, y.count])).toEqual([['2024', 6], ['2023', 4]]);
    expect(tree[0].months.map((m) => [m.key, m.count])).toEqual([['m:2024-03', 5], ['m:2024-01', 1]]);
    expect(tree[0].months[0].days.map((d) => [d.weekday, d.day, d.weekend])).toEqual([['Sat', 9, true], ['Tue', 5, false]]);
  });
  it('opens the year and month of the chosen key', () => {
    expect(openedBy('d:2024-03-05')).toEqual({ year: 'y:2024', month: 'm:2024-03' });
    expect(openedBy('y:2024')).toEqual({ year: 'y:2024', month: null });
    expect(openedBy('undated')).toEqual({ year: null, month: null });
  });
});
