// Picks the built-in help topics for a question: normalised words, keyword
// scores, and the first line about the photos the tools would work on.

import { HELP_TOPICS, type HelpTopic } from './help-topics';
import { isPlace, type PlaceId } from './places';
import { countText } from '../lib/text/count';

const STOP_WORDS = new Set(
  ('how do does did can could would should the a an and or of to in on for with my me i you your it is are was be ' +
    'this that these those what where when why which who vexlo about from at as by if so there their them then than ' +
    'into onto just want need make get use using please show tell find some any all').split(' '),
);

function shorten(w: string): string {
  if (w.length > 5 && w.endsWith('ing')) return w.slice(0, -3);
  if (w.length > 4 && w.endsWith('ed')) return w.slice(0, -2);
  if (w.length > 4 && w.endsWith('ies')) return `${w.slice(0, -3)}y`;
  if (w.length > 4 && /(sses|xes|zes|ches|shes)$/.test(w)) return w.slice(0, -2);
  if (w.length > 3 && w.endsWith('s') && !w.endsWith('ss')) return w.slice(0, -1);
  return w;
}

/** The words of a text as the matcher compares them. */
export function normalisedWords(text: string): string[] {
  return (text.toLowerCase().match(/[a-z0-9]+/g) ?? []).filter((w) => !STOP_WORDS.has(w)).map(shorten);
}

function keywordWords(keyword: string): string[] {
  return normalisedWords(keyword.replace(/[^\p{L}\p{N}\s]/gu, ' '));
}

// A keyword left with nothing but these ("photos of", "get photos from") would match almost every question.
const GENERIC = new Set(['photo', 'picture']);

export function topicScore(topic: HelpTopic, words: ReadonlySet<string>): number {
  let score = 0;
  for (const k of topic.keywords) {
    const kw = keywordWords(k);
    if (kw.some((w) => !GENERIC.has(w)) && kw.every((w) => words.has(w))) score += kw.length;
  }
  return score;
}

/** The matched topics, best first: the first, and the second when it scores at least 0.75 of the first. */
export function matchTopics(question: string, topics: readonly HelpTopic[] = HELP_TOPICS): HelpTopic[] {
  const words = new Set(normalisedWords(question));
  const scored = topics
    .map((t, order) => ({ t, order, score: topicScore(t, words) }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.order - b.order);
  if (scored.length === 0) return [];
  const chosen = [scored[0].t];
  if (scored.length > 1 && scored[1].score >= 0.75 * scored[0].score) chosen.push(scored[1].t);
  return chosen;
}

/** What the tools would work on, as far as the first line of an answer needs it. */
export interface PhotoState {
  picked: number;
  chosen: boolean;
  workingOn: 'current' | 'tag' | 'picked';
}

const ONE_ITEM = /\b(videos?|a photo|one photo|this photo|that photo|the photo|a picture|one picture)\b/i;

function photosLine(s: PhotoState): string {
  if (s.workingOn === 'tag') return 'The tools are working on the photos with one of your tags, so you can go straight to the tool.';
  if (s.picked > 0) return `You have **${countText(s.picked, 'photo')}** picked, so you can go straight to the tool.`;
  if (s.chosen) return 'You have a photo chosen: the tools use it by themselves (**Working on: Current**), so you can go straight to the tool.';
  return 'Nothing is picked or chosen yet, so start with the first step.';
}

export interface LocalAnswer {
  text: string;
  topics: string[];
  goTo: PlaceId | null;
}

export interface AnswerOptions {
  topics?: readonly HelpTopic[];
  /** The text given instead of a topic's whose feature this build lacks. */
  textOf?: (t: HelpTopic) => string;
}

export function localAnswer(question: string, state: PhotoState | null, o: AnswerOptions = {}): LocalAnswer | null {
  const chosen = matchTopics(question, o.topics);
  if (chosen.length === 0) return null;
  const textOf = o.textOf ?? ((t: HelpTopic) => t.text);
  let text = chosen.map(textOf).join('\n\n');
  if (state && chosen[0].needsPhotos && !ONE_ITEM.test(question)) text = `${photosLine(state)}\n${text}`;
  const first = chosen[0].goTo;
  return { text, topics: chosen.map((t) => t.id), goTo: isPlace(first) ? first : null };
}
