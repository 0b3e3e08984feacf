import { describe, expect, it } from 'vitest';
import { userLanguages } from './lang';

describe('userLanguages', () => {
  it.each([
    [{ languages: ['en-GB', 'de'], language: 'en-GB' }, 'en-GB,de'],
    [{ languages: [], language: 'fr' }, 'fr'],
    [{ languages: [], language: '' }, 'en'],
    [undefined, 'en'],
  ])('%j', (nav, want) => {
    expect(userLanguages(nav as never)).toBe(want);
  });
});
