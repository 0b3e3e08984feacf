// The rules of the Email and Share tools: how big a message gets, which ways
// of sending fit a set, what the To field accepts, and the sentences shown.

import type { EmailInfo, EmailResult, ShareLinkProgress } from '../../lib/api/types';
import { countText } from '../../lib/text/count';
import { sizeText } from '../../lib/text/size';

export type EmailWay = 'asis' | 'smaller' | 'split' | 'link';

/** Attachments grow by a third in transit, plus headers and line breaks. */
export function estimatedMessageBytes(bytes: number): number {
  return bytes + Math.floor(bytes / 3) + Math.floor(bytes / 50);
}

export function isTooBig(bytes: number, limitMb: number): boolean {
  return estimatedMessageBytes(bytes) > limitMb * 1_048_576;
}

export interface WayChoice {
  way: EmailWay;
  label: string;
  text: string;
  /** Shown in bold after the text. */
  bold?: string;
  /** Shown after the bold part. */
  after?: string;
}

/** The ways offered for a set, in the order they are listed. */
export function wayChoices(info: EmailInfo, tooBig: boolean, needsCopy: boolean): WayChoice[] {
  const out: WayChoice[] = [];
  if (info.photos > 0) {
    out.push({
      way: 'smaller',
      label: 'Make them smaller',
      text: 'Sends smaller copies of the pictures (2048 pixels on the longest side, the whole picture, nothing cropped). ',
      bold: 'Your originals remain untouched.',
      after: info.videos > 0 ? ' Videos are sent as they are.' : '',
    });
  }
  if (tooBig) {
    const copy = !needsCopy ? ''
      : info.count === 1 ? ' The file is copied to your OneDrive first, which can take a while.'
      : ' The files are copied to your OneDrive first, which can take a while.';
    out.push({ way: 'link', label: 'Send a link', text: `Emails a view-only OneDrive link that opens in the person's browser.${copy}` });
  }
  if (info.count > 1) {
    out.push({
      way: 'split',
      label: 'Send in several emails',
      text: 'As many emails as it takes, each under the limit, in date order. The files are sent as they are.',
    });
  }
  out.push({ way: 'asis', label: 'Send as is', text: `One email with everything as it is.${tooBig ? ' It may be refused.' : ''}` });
  return out;
}

export function defaultWay(info: EmailInfo, tooBig: boolean): EmailWay {
  if (!tooBig) return 'asis';
  return info.photos > 0 ? 'smaller' : 'link';
}

export function sendingHeading(info: EmailInfo): string {
  const parts: string[] = [];
  if (info.photos > 0) parts.push(countText(info.photos, 'photo'));
  if (info.videos > 0) parts.push(countText(info.videos, 'video'));
  return parts.length === 0 ? 'Nothing' : `Sending ${parts.join(' and ')}`;
}

export function sizeSummary(info: EmailInfo, limitMb: number, tooBig: boolean): string {
  const size = sizeText(info.total_bytes);
  if (tooBig) {
    return `${size} in all. Email services usually accept about ${limitMb} MB in a message, and sending makes attachments about a third bigger.`;
  }
  return `${size} in all. We think ${info.count === 1 ? 'it' : 'they'} will fit in a single email.`;
}

// Printable ASCII less the characters that split or quote addresses.
const ADDRESS_CHARS = /^[\x21-\x7e]+$/;
const FORBIDDEN = /[<>()[\]\\",:;]/;

export function isEmailAddress(a: string): boolean {
  if (a.length > 254 || !ADDRESS_CHARS.test(a) || FORBIDDEN.test(a)) return false;
  const at = a.indexOf('@');
  if (at <= 0) return false;
  const domain = a.slice(at + 1);
  return !domain.includes('@') && domain.includes('.') && !domain.startsWith('.') && !domain.endsWith('.');
}

/** The sentence for the first address of the To field that is not one, or null. */
export function toError(to: string): string | null {
  const bad = to.split(/[,;\s]+/).find((a) => a !== '' && !isEmailAddress(a));
  return bad === undefined ? null : `“${bad}” is not an email address.`;
}

/** The subject to send: null keeps the proposed one. */
export function subjectToSend(typed: string, proposed: string): string | null {
  const t = typed.trim();
  return t === proposed ? null : t;
}

/** What to tell after the mail program was asked to open the e-mails. */
export function sentNote(result: EmailResult, to: string, body: string): string | null {
  if (result.emails > 1) return `Opened ${result.emails} emails.`;
  if (result.route === 'share' && (to.trim() !== '' || body.trim() !== '')) {
    return 'Your email program took only the photos: add the address and text there.';
  }
  return null;
}

/** A failure that says the cloud drive has to be connected first. */
export function needsConnect(error: string): boolean {
  return error.includes('Connect OneDrive');
}

export const SHARE_LIMIT = 100;

export function shareLead(n: number): string {
  if (n === 0) return 'Nothing is chosen to share.';
  return `${countText(n, 'photo or video', 'photos or videos')} to share.`;
}

export function shareProgressText(p: ShareLinkProgress | null): string {
  if (!p) return 'Starting…';
  if (p.phase === 'looking') return 'Looking in your OneDrive…';
  if (p.phase === 'linking') return 'Making the link…';
  return `Uploading ${p.file}: ${sizeText(p.done)} of ${sizeText(p.total)} (${p.mbps.toFixed(1)} MB/s)`;
}

/** The bar's share in whole percent, 0..100. */
export function shareProgressPercent(p: ShareLinkProgress | null): number {
  if (!p || p.total <= 0) return 0;
  return Math.min(100, Math.round((p.done / p.total) * 100));
}
