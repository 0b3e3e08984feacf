// The chat's rules apart from the screen: what is sent with a question, how a
// reply is read, and the sentences the chat shows.

import { isPlace, type PlaceId } from './places';
import type { Change } from './settings-schema';

export interface FindSummary {
  status: 'working' | 'asking' | 'done' | 'stopped';
  line: string;
}

export interface Note {
  category: 'feature_request' | 'bug' | 'other';
  summary: string;
}

export interface ChatMessage {
  role: 'user' | 'assistant' | 'error';
  text: string;
  local?: boolean;
  goTo?: PlaceId | null;
  changes?: Change[];
  card?: 'open' | 'applied' | 'cancelled';
  notes?: Note[];
  noteCard?: 'open' | 'sent' | 'declined';
  extra?: string;
  find?: FindSummary | null;
  /** Which search of the chat draws its card here. */
  findId?: number;
}

const MAX_TEXT = 600;
const MAX_NOTE = 250;

/** The bracketed note of what became of an answer's cards, or '' when there is nothing to say. */
export function statusNote(m: ChatMessage): string {
  const parts: string[] = [];
  if (m.card && m.changes && m.changes.length > 0) {
    if (m.card === 'applied') parts.push(`Applied: ${m.changes.map((c) => `${c.label} ${c.from} → ${c.to}`).join('; ')}.`);
    else if (m.card === 'cancelled') parts.push('Not applied.');
    else parts.push('Waiting for the user to press Apply.');
  }
  if (m.noteCard) {
    if (m.noteCard === 'sent') parts.push('Passed on to the developer.');
    else if (m.noteCard === 'declined') parts.push('Not sent to the developer.');
    else parts.push('Waiting for the user to confirm passing it on.');
  }
  if (m.find) {
    if (m.find.status === 'done') parts.push(`Search done: ${m.find.line}`);
    else if (m.find.status === 'stopped') parts.push(`Search stopped: ${m.find.line}`);
    else parts.push('Search under way.');
  }
  if (parts.length === 0) return '';
  const note = `[${parts.join(' ')}]`;
  return note.length > MAX_NOTE ? `${note.slice(0, MAX_NOTE - 2)}…]` : note;
}

/** The conversation as sent: no errors, local answers or blanks; the last 6; starting and ending with the user. */
export function conversation(messages: readonly ChatMessage[]): { role: string; text: string }[] {
  const kept = messages.filter((m) => m.role !== 'error' && !m.local && m.text.trim() !== '').slice(-6);
  const out = kept.map((m) => {
    if (m.role !== 'assistant') return { role: m.role, text: m.text.slice(0, MAX_TEXT) };
    const note = statusNote(m);
    if (!note) return { role: m.role, text: m.text.slice(0, MAX_TEXT) };
    return { role: m.role, text: `${m.text.slice(0, Math.max(0, MAX_TEXT - 1 - note.length))}\n${note}` };
  });
  while (out.length > 0 && out[0].role !== 'user') out.shift();
  if (out.length > 0 && out[out.length - 1].role !== 'user') return [];
  return out;
}

export function platformOf(userAgent: string): 'windows' | 'mac' | 'linux' | 'other' {
  if (userAgent.includes('Windows')) return 'windows';
  if (userAgent.includes('Mac')) return 'mac';
  if (userAgent.includes('Linux') || userAgent.includes('X11')) return 'linux';
  return 'other';
}

export function localDate(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export interface Quota {
  remaining: number;
  resetsAt: string;
}

export interface Reply {
  reply: string;
  proposal: { setting: string; value: unknown }[];
  goTo: PlaceId | null;
  feedback: Note[];
  find: unknown;
  quota: Quota | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const CATEGORIES = new Set(['feature_request', 'bug', 'other']);

export function readQuota(v: unknown): Quota | null {
  if (!isObject(v) || typeof v.remaining !== 'number' || !Number.isFinite(v.remaining) || typeof v.resetsAt !== 'string') return null;
  return { remaining: v.remaining, resetsAt: v.resetsAt };
}

/** A reply body, or null when it is not JSON or not an object with a text `reply`. */
export function readReply(body: string): Reply | null {
  let v: unknown;
  try {
    v = JSON.parse(body);
  } catch {
    return null;
  }
  if (!isObject(v) || typeof v.reply !== 'string') return null;
  const proposal = (Array.isArray(v.proposal) ? v.proposal : [])
    .filter((p): p is Record<string, unknown> => isObject(p) && typeof p.setting === 'string' && 'value' in p)
    .map((p) => ({ setting: p.setting as string, value: p.value }));
  const feedback = (Array.isArray(v.feedback) ? v.feedback : [])
    .filter((f): f is Record<string, unknown> =>
      isObject(f) && typeof f.category === 'string' && CATEGORIES.has(f.category) && typeof f.summary === 'string' && f.summary.trim() !== '')
    .slice(0, 3)
    .map((f) => ({ category: f.category as Note['category'], summary: (f.summary as string).trim().slice(0, 500) }));
  return { reply: v.reply, proposal, goTo: isPlace(v.goTo) ? v.goTo : null, feedback, find: v.find ?? null, quota: readQuota(v.quota) };
}

/** When the day's questions come back: "tomorrow", or the reset time in the local clock. */
export function whenText(resetsAt: string | null | undefined, now: Date): string {
  const at = resetsAt ? new Date(resetsAt) : null;
  if (!at || Number.isNaN(at.getTime())) return 'tomorrow';
  const time = at.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((day(at) - day(now)) / 86_400_000);
  if (days <= 0) return `later today at ${time}`;
  if (days === 1) return `tomorrow at ${time}`;
  return `${at.toLocaleDateString(undefined, { weekday: 'long' })} at ${time}`;
}

export function errorTextOf(status: number, quota: Quota | null, now: Date): string {
  if (status === -1) return 'Ask Vexlo is not set up in this build.';
  if (status === 429)
    return `You have used all of today's questions. You can ask again ${whenText(quota?.resetsAt, now)}. Until then, Vexlo's built-in help answers below.`;
  if (status === 0) return "Can't reach Ask Vexlo right now. Vexlo's built-in help answers below.";
  return "I couldn't get an answer just now. Vexlo's built-in help answers below.";
}

export const NO_LOCAL_ANSWER =
  "I couldn't find that in Vexlo's built-in help either. Try other words, or look along the tabs at the top: Browse, Send, Create, Clean up, Import/Export and Settings.";

/** The text of an answer whose service sent no words. */
export function emptyReplyText(proposed: boolean, changes: number, notes: number): string {
  if (proposed && changes === 0) return "I couldn't work out a safe change. Try asking another way.";
  if (notes > 0) return 'I can pass that on to the developer if you like.';
  return 'Done.';
}

/** What the main window tells the service about the photos the tools would use. */
export interface UserState {
  picked: number;
  pickedVideos: number;
  chosen: boolean;
  chosenVideo: boolean;
  workingOn: 'current' | 'tag' | 'picked';
}

/** The Send and Create source as the service is told it. */
export function workingOnOf(source: string): UserState['workingOn'] {
  if (source === 'current') return 'current';
  return source.startsWith('tag:') ? 'tag' : 'picked';
}

export function userHint(s: UserState): string {
  if (s.workingOn === 'tag')
    return "The tools are working on the photos with one of the user's tags, so the photos need no choosing: start at the tool, and say they are working on a tag.";
  const onPicks = s.workingOn === 'picked' && s.picked > 0;
  let first: string;
  if (onPicks) {
    const n = s.picked === 1 ? '1 photo is picked.' : `${s.picked} photos are picked.`;
    const them = s.picked === 1 ? 'picked photo' : `${s.picked} picked photos`;
    first = `${n} Send and Create use the PICKED photos, not the photo or video the user clicks. For "these" or "them", say how many are picked and start the steps at the tool. When the user asks about ONE photo or video, your numbered steps must include this exact step between choosing it and opening the tool: "Set **Working on** to **Current**." (Without it the tool would use the ${them}.) Do not mention how many are picked in that case.`;
  } else if (s.workingOn === 'current' || (s.picked === 0 && s.chosen)) {
    first = 'No photos are picked and the tools use the photo chosen in Browse (Working on: Current), so for one photo or video start at the tool and say the chosen one will be used; for several photos the first step is to pick them.';
  } else {
    first = 'Nothing is picked or chosen: the first step of any answer that works on photos is to choose one photo with a click, or to pick several.';
  }
  let video: string;
  if (onPicks && s.pickedVideos > 0) {
    video = `If the question is about a VIDEO: the picked set holds ${s.pickedVideos} ${s.pickedVideos === 1 ? 'video' : 'videos'} (among ${s.picked} picked), so say that; the tool would use everything picked.`;
  } else if (!onPicks && s.chosen && s.chosenVideo) {
    video = 'If the question is about a VIDEO: the video the user has chosen will be used, so start at the tool and say so.';
  } else {
    const reason = onPicks ? 'the picked photos include no video' : s.chosen ? 'the chosen item is not a video' : 'none is chosen';
    video = `If the question is about a VIDEO, there is no video for the tool yet (${reason}), so opening the tool first would be useless. The steps must start with: "1. In **Browse**, click **Videos only** under **Library**." "2. Click the video you want." and then go on with the other steps.`;
  }
  return `${first} ${video}`;
}

const BAD_NAME = /[\u0000-\u001f\u007f<>{}[\]`]/;

/** The names sent: most photographed first, plain and distinct, at most 60. */
export function peopleNames(people: readonly { name: string | null; count: number }[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const p of [...people].sort((a, b) => b.count - a.count)) {
    const name = (p.name ?? '').trim();
    if (name === '' || name.length > 40 || BAD_NAME.test(name) || seen.has(name.toLowerCase())) continue;
    seen.add(name.toLowerCase());
    out.push(name);
    if (out.length === 60) break;
  }
  return out;
}

const MORE = '\n\nMore from the user: ';

/** Room left for the user's added detail in the first note. */
export function detailRoom(summary: string): number {
  return 500 - summary.length - MORE.length;
}

export function feedbackBody(note: Note, detail: string, platform: string): string {
  const extra = detail.trim();
  const summary = extra ? `${note.summary}${MORE}${extra.slice(0, Math.max(0, detailRoom(note.summary)))}` : note.summary;
  return JSON.stringify({ category: note.category, summary, platform });
}

/** The asked questions, newest last, with Up and Down recall over them. */
export class QuestionHistory {
  items: string[] = [];
  index = -1;
  private draft = '';

  add(q: string): void {
    if (this.items[this.items.length - 1] !== q) this.items.push(q);
    if (this.items.length > 50) this.items.shift();
    this.index = -1;
  }

  end(): void {
    this.index = -1;
  }

  /** The text to show for Up, or null when nothing changes. */
  up(current: string): string | null {
    if (this.items.length === 0) return null;
    if (this.index === -1) {
      this.draft = current;
      this.index = this.items.length - 1;
    } else if (this.index === 0) return null;
    else this.index--;
    return this.items[this.index];
  }

  down(): string | null {
    if (this.index === -1) return null;
    if (this.index < this.items.length - 1) return this.items[++this.index];
    this.index = -1;
    return this.draft;
  }
}
