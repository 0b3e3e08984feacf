import { describe, expect, it } from 'vitest';
import { problemsHeading, summaryDetail, summaryTitle, tookText } from './summary';

describe('first-run summary', () => {
  it.each([
    [0, '0 seconds'],
    [1000, '1 second'],
    [59_999, '59 seconds'],
    [60_000, '1 minute'],
    [185_000, '3 minutes'],
  ])('took %d ms: %s', (ms, want) => {
    expect(tookText(ms)).toBe(want);
  });

  it.each([
    [{ photos: 0, videos: 0, folders: 2, tookMs: 5000 }, 'Nothing was found', 'Vexlo did not find any photos or videos in the folders you chose.'],
    [{ photos: 1, videos: 0, folders: 1, tookMs: 3000 }, 'All set — 1 item found', '1 photo and 0 videos, in 1 folder. That took 3 seconds.'],
    [{ photos: 40, videos: 2, folders: 3, tookMs: 120_000 }, 'All set — 42 items found', '40 photos and 2 videos, in 3 folders. That took 2 minutes.'],
  ])('%j', (c, title, detail) => {
    expect(summaryTitle(c)).toBe(title);
    expect(summaryDetail(c)).toBe(detail);
  });

  it('words the problems box by their number', () => {
    expect(problemsHeading(1)).toBe('One folder could not be read:');
    expect(problemsHeading(3)).toBe('Some folders could not be read:');
  });
});
