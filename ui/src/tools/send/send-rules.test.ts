import { describe, expect, it } from 'vitest';
import type { EmailInfo } from '../../lib/api/types';
import {
  defaultWay, estimatedMessageBytes, isTooBig, sendingHeading, sentNote, shareLead, shareProgressPercent, shareProgressText,
  sizeSummary, subjectToSend, toError, wayChoices,
} from './send-rules';

const MB = 1_048_576;
const info = (photos: number, videos: number, total_bytes = 1000): EmailInfo => ({
  count: photos + videos, photos, videos, total_bytes, largest_bytes: total_bytes, subject: 'Photos',
});

describe('the message size estimate', () => {
  it('adds a third and a fiftieth, each rounded down', () => {
    expect(estimatedMessageBytes(0)).toBe(0);
    expect(estimatedMessageBytes(149)).toBe(149 + 49 + 2);
    expect(estimatedMessageBytes(300)).toBe(300 + 100 + 6);
  });

  it('is too big past the limit by the estimate, even when the raw size is under it', () => {
    const under = 15 * MB;
    expect(under).toBeLessThan(20 * MB);
    expect(isTooBig(under, 20)).toBe(true);
    expect(isTooBig(14 * MB, 20)).toBe(false);
    expect(isTooBig(772_000, 1)).toBe(false);
    expect(isTooBig(775_000, 1)).toBe(true);
  });
});

describe('the ways to send', () => {
  const ways = (i: EmailInfo, big: boolean, copy = false) => wayChoices(i, big, copy).map((c) => c.way);

  it.each([
    ['photos that fit', info(3, 0), false, ['smaller', 'split', 'asis'], 'asis'],
    ['photos too big', info(3, 1), true, ['smaller', 'link', 'split', 'asis'], 'smaller'],
    ['one video too big', info(0, 1), true, ['link', 'asis'], 'link'],
    ['one video that fits', info(0, 1), false, ['asis'], 'asis'],
    ['one photo', info(1, 0), false, ['smaller', 'asis'], 'asis'],
  ] as const)('%s', (_, i, big, expected, chosen) => {
    expect(ways(i, big)).toEqual(expected);
    expect(defaultWay(i, big)).toBe(chosen);
  });

  it('says what each way does, as the set needs', () => {
    const [smaller, link, , asis] = wayChoices(info(2, 1), true, true);
    expect(smaller.bold).toBe('Your originals remain untouched.');
    expect(smaller.after).toBe(' Videos are sent as they are.');
    expect(link.text).toMatch(/ The files are copied to your OneDrive first, which can take a while\.$/);
    expect(asis.text).toBe('One email with everything as it is. It may be refused.');
    expect(wayChoices(info(0, 1), true, true)[0].text).toMatch(/ The file is copied/);
    expect(wayChoices(info(0, 1), true, false)[0].text).toBe("Emails a view-only OneDrive link that opens in the person's browser.");
    expect(wayChoices(info(2, 0), false, false)[0].after).toBe('');
  });

  it('heads and sums up the set', () => {
    expect(sendingHeading(info(3, 1))).toBe('Sending 3 photos and 1 video');
    expect(sendingHeading(info(0, 2))).toBe('Sending 2 videos');
    expect(sendingHeading(info(0, 0))).toBe('Nothing');
    expect(sizeSummary(info(1, 0, 2048), 20, false)).toBe('2.0 KB in all. We think it will fit in a single email.');
    expect(sizeSummary(info(2, 0, 2048), 20, false)).toBe('2.0 KB in all. We think they will fit in a single email.');
    expect(sizeSummary(info(2, 0, 30 * MB), 25, true)).toBe(
      '30.0 MB in all. Email services usually accept about 25 MB in a message, and sending makes attachments about a third bigger.',
    );
  });
});

describe('the To field', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['bob@localhost', '“bob@localhost” is not an email address.'],
    ['ann@example.com, bob@localhost; carl@x.org', '“bob@localhost” is not an email address.'],
    ['ann@example.com;ben@example.org\ncarl@x.org', null],
    ['@example.com', '“@example.com” is not an email address.'],
    ['ann@.example.com', '“ann@.example.com” is not an email address.'],
    ['ann@example.com.', '“ann@example.com.” is not an email address.'],
    ['ann@ex@ample.com', '“ann@ex@ample.com” is not an email address.'],
    ['<ann@example.com>', '“<ann@example.com>” is not an email address.'],
    ['ann(x)@example.com', '“ann(x)@example.com” is not an email address.'],
    ['änn@example.com', '“änn@example.com” is not an email address.'],
    ['ann.o+tag@mail.example.com', null],
    [`${'a'.repeat(243)}@example.com`, `“${'a'.repeat(243)}@example.com” is not an email address.`],
    [`${'a'.repeat(242)}@example.com`, null],
  ])('%j', (to, expected) => {
    expect(toError(to)).toBe(expected);
  });
});

describe('after sending', () => {
  it('sends the subject only when it was changed', () => {
    expect(subjectToSend('  Photos ', 'Photos')).toBeNull();
    expect(subjectToSend(' Beach ', 'Photos')).toBe('Beach');
  });

  it.each([
    [{ route: 'mail', emails: 3 }, '', '', 'Opened 3 emails.'],
    [{ route: 'mail', emails: 1 }, 'ann@example.com', 'hi', null],
    [{ route: 'share', emails: 1 }, 'ann@example.com', '', 'Your email program took only the photos: add the address and text there.'],
    [{ route: 'share', emails: 1 }, '', ' ', null],
  ])('%j with %j and %j', (result, to, body, expected) => {
    expect(sentNote(result, to, body)).toBe(expected);
  });
});

describe('sharing', () => {
  it('leads with the count', () => {
    expect(shareLead(0)).toBe('Nothing is chosen to share.');
    expect(shareLead(1)).toBe('1 photo or video to share.');
    expect(shareLead(101)).toBe('101 photos or videos to share.');
  });

  it('follows the upload', () => {
    expect(shareProgressText(null)).toBe('Starting…');
    expect(shareProgressText({ phase: 'looking', file: '', done: 0, total: 0, mbps: 0 })).toBe('Looking in your OneDrive…');
    expect(shareProgressText({ phase: 'linking', file: '', done: 0, total: 0, mbps: 0 })).toBe('Making the link…');
    const up = { phase: 'uploading' as const, file: 'IMG_1.jpg', done: 512 * 1024, total: 2 * MB, mbps: 3.14 };
    expect(shareProgressText(up)).toBe('Uploading IMG_1.jpg: 512.0 KB of 2.0 MB (3.1 MB/s)');
    expect(shareProgressPercent(up)).toBe(25);
    expect(shareProgressPercent({ ...up, done: 3 * MB })).toBe(100);
    expect(shareProgressPercent({ ...up, total: 0 })).toBe(0);
  });
});
