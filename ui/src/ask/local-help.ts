// The built-in help as this build can give it: a topic whose screen is not
// here says so, and its place is offered only when the window can open it.

import type { HelpTopic } from './help-topics';
import { localAnswer, type LocalAnswer, type PhotoState } from './help-match';
import { navigationOf, placeOpens, placeLabel, type PlaceContext } from './places';

export function topicText(t: HelpTopic, ctx: PlaceContext): string {
  // People is a tab that comes and goes with face finding; its topic says how to turn it on.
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
