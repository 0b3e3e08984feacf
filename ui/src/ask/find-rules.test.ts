import { describe, expect, it } from 'vitest';
import {
  candidateWords, estimateText, moreLine, newestCount, placeLabels, placeName, planRange, readFindRequest, removeWord, resultSentence,
} from './find-rules';

describe('search requests', () => {
  it('reads the request strictly and counts it only when it asks for something', () => {
    expect(readFindRequest(null)).toBeNull();
    expect(readFindRequest({ when: { from: '2024-05-01', to: '2024-04-01' } })).toBeNull();
    expect(readFindRequest({ who: ['  '], contents: '   ' })).toBeNull();
    expect(readFindRequest({
      when: { from: '2024-01-01', to: '2024-12-31', label: `  ${'y'.repeat(40)} ` }, who: [' Anna ', '', 'B', 'C', 'D', 'E'],
      where: ['a', 'b', 'c', 'd'], contents: ` ${'c'.repeat(90)}`,
    })).toEqual({
      when: { from: '2024-01-01', to: '2024-12-31', label: 'y'.repeat(30) }, who: ['Anna', 'B', 'C', 'D'], where: ['a', 'b', 'c'], contents: 'c'.repeat(80),
    });
  });

  it('plans a year from its first midnight UTC to the next', () => {
    expect(planRange({ from: '2024-01-01', to: '2024-12-31', label: '2024' })).toEqual({ from: 1704067200, to: 1735689600 });
    expect(planRange(null)).toEqual({ from: null, to: null });
  });
});

describe('names in a description', () => {
  it('takes candidate words', () => {
    expect(candidateWords("Rose's dogs with the ball by Éloïse and an ox")).toEqual(["rose'", 'dog', 'ball', 'éloïse']);
  });

  it.each([
    ['photos of a rose by the bridge', 'rose', 'photos by the bridge'],
    ['Rose by the bridge', 'rose', 'the bridge'],
    ['dogs with Roses', 'rose', 'dogs'],
    ['beach', 'rose', 'beach'],
    ['with Rose', 'rose', null],
  ])('%j without %j is %j', (contents, word, left) => {
    expect(removeWord(contents, word)).toBe(left);
  });

  it('turns nationality words into countries', () => {
    expect(placeName(' The French ')).toBe('France');
    expect(placeName('the Hague')).toBe('the Hague');
  });
});

describe('texts', () => {
  it('labels places that share a name by kind, then by key', () => {
    expect(placeLabels([
      { key: 'a', name: 'Paris', label: 'Paris', kind: 'city', photos: 1 },
      { key: 'b', name: 'Paris', label: 'paris', kind: 'town', photos: 0 },
      { key: 'c', name: 'Paris', label: 'Paris', kind: 'town', photos: 0 },
      { key: 'd', name: 'Rome', label: 'Rome', kind: 'city', photos: 0 },
    ])).toEqual(['Paris (city)', 'paris (town, b)', 'Paris (town, c)', 'Rome']);
  });

  it.each([
    [59, 'under a minute'], [90, 'about 2 minutes'], [3600, 'about 1 hour'], [3600 + 4 * 60, 'about 1 hour'], [7200 + 25 * 60, 'about 2 hours 25 min'],
  ])('estimates %d s as %j', (s, text) => {
    expect(estimateText(s)).toBe(text);
  });

  it('offers about a minute of pictures, in fifties', () => {
    expect(newestCount(0.5)).toBe(100);
    expect(newestCount(5)).toBe(50);
    expect(newestCount(0)).toBe(60_000);
  });

  it('tells the result', () => {
    const r = { run: 1, narrowed: 10, looked_at: 8, shown: 3, left_out: 0, unchecked: 0, stopped: false };
    expect(resultSentence({ ...r, narrowed: 0 }, 'dogs')).toBe('No photos fit that.');
    expect(resultSentence({ ...r, shown: 1 }, null)).toBe('Found 1 photo. Browse is showing them.');
    expect(resultSentence(r, 'dogs')).toBe('Showing the 3 of 8 pictures that look most like “dogs”.');
    expect(resultSentence({ ...r, shown: 0, stopped: true, unchecked: 1 }, 'dogs'))
      .toBe('Stopped. None of the 8 pictures looked at look like “dogs”. Browse is unchanged. 1 item could not be looked at (videos, or pictures that could not be read).');
    expect(resultSentence({ ...r, stopped: true, left_out: 2 }, 'dogs'))
      .toBe('Stopped after 8. Showing the 3 of those that look most like “dogs”. Only the newest 8 were looked at.');
    expect(moreLine(28, 40)).toBe('Showing the 28 closest of 40 pictures looked at.');
    expect(moreLine(40, 40)).toBe('Showing the 40 closest of 40 pictures looked at: that is all of them.');
  });
});
