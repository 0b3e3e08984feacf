// The built-in help as this build can give it: a topic whose screen is not
// here says so, and its place is offered only when the window can open it.

import type { HelpTopic } from './help-topics';
import { localAnswer, type LocalAnswer, type PhotoState } from './help-match';
import { navigationOf, placeOpens, placeLabel, type PlaceContext } from './places';

// Topics of features that have no place of their own to check.
const LACKING: Record<string, string> = {
  filterset: 'Saving filters as a filter set is not in this version of Vexlo yet.',
  private: 'Marking photos private is not in this version of Vexlo yet: it keeps photos out of the sync folder, which is still to come.',
};

export function topicText(t: HelpTopic, ctx: PlaceContext): string {
  if (t.id in LACKING) return LACKING[t.id];
  if (!t.goTo || t.goTo === 'people' || placeOpens(t.goTo, ctx)) return t.text;
  const nav = navigationOf(t.goTo, ctx.tools);
  const label = placeLabel(t.goTo, ctx.tools).replace(/^Open /, '');
  return nav?.kind === 'settings'
    ? `${label} is not in this version of Vexlo yet.`
    : `${label.replace(/ in .*$/, '')} is not in this version of Vexlo yet: it is still to come.`;
}

export function builtInAnswer(question: string, state: PhotoState | null, ctx: PlaceContext): LocalAnswer | null {
  const a = localAnswer(question, state, { textOf: (t) => topicText(t, ctx) });
  if (a && a.goTo && !placeOpens(a.goTo, ctx)) a.goTo = null;
  return a;
}
