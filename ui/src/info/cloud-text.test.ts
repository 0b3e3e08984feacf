import { describe, expect, it } from 'vitest';
import { cloudText } from './cloud-text';

describe('the cloud row', () => {
  it.each([
    [{ source: 'onedrive', online_only: false, problem: null }, 'OneDrive'],
    [{ source: 'google_drive', online_only: true, problem: null }, 'Google Drive, not downloaded'],
    [{ source: 'other', online_only: true, problem: null }, 'Not downloaded'],
    [{ source: 'other', online_only: false, problem: null }, null],
    [null, null],
  ])('%j → %j', (c, text) => expect(cloudText(c)).toBe(text));
});
