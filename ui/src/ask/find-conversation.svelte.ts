// One picture search run from an assistant message: it asks the user when a
// name is unclear, counts, looks, and hands what it found to Browse.

import { api } from '../lib/api/commands';
import { onEvent } from '../lib/api/bus';
import { failureText } from '../lib/api/call';
import { reportFailure } from '../lib/state/error-line';
import { countText, numberText } from '../lib/text/count';
import {
  candidateWords, estimateText, moreLine, newestCount, placeChip, placeLabels, placeName, planRange, removeWord, resultSentence,
  type FindRequest,
} from './find-rules';
import type { FindPlan, FindResult } from '../lib/api/types';
import type { FindSummary } from './chat-rules';

export interface FindOption {
  id: string;
  label: string;
  hint: string;
  disabled?: boolean;
  title?: string;
}

export interface FindHooks {
  changed: (s: FindSummary) => void;
  found: (label: string) => void;
}

class Stop extends Error {
  constructor(readonly line: string) {
    super(line);
  }
}

const photoCount = (n: number) => countText(n, 'photo');

export class FindConversation {
  status = $state<FindSummary['status']>('working');
  parts = $state<string[]>([]);
  line = $state('Looking…');
  question = $state<{ text: string; options: FindOption[] } | null>(null);
  showing = $state(false);
  progress = $state<{ done: number; total: number } | null>(null);
  canStop = $state(false);
  more = $state<{ run: number; shown: number; available: number } | null>(null);
  run_ = 0;
  private resolve: ((answer: string) => void) | null = null;
  private stopped = false;

  constructor(
    private readonly request: FindRequest,
    private readonly language: string,
    private readonly hooks: FindHooks,
  ) {
    if (request.when?.label) this.parts.push(request.when.label);
  }

  private changed() {
    this.hooks.changed({ status: this.status, line: this.line });
  }

  private setLine(line: string) {
    this.line = line;
    this.changed();
  }

  /** Puts a question to the user; the empty answer stops the search. */
  private async ask(text: string, options: FindOption[]): Promise<string> {
    this.question = { text, options };
    this.status = 'asking';
    this.changed();
    const answer = await new Promise<string>((resolve) => (this.resolve = resolve));
    this.resolve = null;
    this.question = null;
    if (answer === '') throw new Stop('Stopped.');
    this.status = 'working';
    this.setLine('Searching…');
    return answer;
  }

  answer(id: string): void {
    this.resolve?.(id);
  }

  /** The cleared chat ends the search: an open question is answered "stop", a running look is cancelled. */
  stop(): void {
    this.stopped = true;
    this.resolve?.('');
    if (this.canStop) void reportFailure(api.find_cancel());
  }

  cancel(): void {
    if (this.canStop) void reportFailure(api.find_cancel());
  }

  private label(): string {
    return this.parts.join(' · ');
  }

  async run(): Promise<void> {
    try {
      await this.steps();
    } catch (e) {
      this.status = 'stopped';
      this.line = e instanceof Stop ? e.line : failureText(e);
      this.changed();
    }
  }

  private async steps(): Promise<void> {
    const r = this.request;
    const people: number[] = [];
    const places: string[] = [];
    let contents = r.contents;

    if (contents && r.who.length === 0) {
      const words = candidateWords(contents);
      if (words.length > 0) {
        const matches = (await api.find_people({ names: words, exact: true })).filter((m) => m.options.length > 0).slice(0, 2);
        for (const m of matches) {
          if (!contents) break;
          const names = m.options.map((o) => o.name);
          const joined = names.length > 1 ? `${names.slice(0, -1).join(', ')} or ${names[names.length - 1]}` : names[0];
          const options: FindOption[] = [
            ...m.options.map((o) => ({ id: `person:${o.id}`, label: `${o.name} (a person)`, hint: photoCount(o.photos) })),
            { id: 'thing', label: `“${m.asked}” in the picture`, hint: 'looked for in each photo' },
          ];
          const a = await this.ask(`Is “${m.asked}” a person in your library (${joined}), or something in the pictures?`, options);
          if (a.startsWith('person:')) {
            const chosen = m.options.find((o) => `person:${o.id}` === a);
            if (chosen) {
              people.push(chosen.id);
              this.parts.push(chosen.name);
              contents = removeWord(contents, m.asked);
            }
          }
        }
      }
    }

    if (r.who.length > 0) {
      this.setLine('Looking for the people…');
      const matches = await api.find_people({ names: r.who, exact: false });
      for (const m of matches) {
        if (m.options.length === 0) throw new Stop(`Nobody in People is named “${m.asked}”. Name them in People first, then ask again.`);
        let chosen = m.options[0];
        if (m.options.length > 1) {
          const a = await this.ask(`Which ${m.asked}?`, m.options.map((o) => ({ id: String(o.id), label: o.name, hint: photoCount(o.photos) })));
          chosen = m.options.find((o) => String(o.id) === a) ?? chosen;
        }
        people.push(chosen.id);
        this.parts.push(chosen.name);
      }
    }

    for (const where of r.where) {
      const place = placeName(where);
      this.setLine(`Looking up “${place}” on the map…`);
      const found = await api.find_places({ query: place, lang: this.language });
      if (found.length === 0) throw new Stop(`I couldn't find a place called “${place}” on the map.`);
      const withPhotos = found.filter((p) => p.photos > 0);
      if (withPhotos.length === 0) {
        throw new Stop(found.length === 1 ? `None of your photos were taken in ${found[0].label}.` : `None of your photos were taken in any of the ${found.length} places called “${place}”.`);
      }
      let chosen = withPhotos[0];
      if (withPhotos.length > 1) {
        const sorted = [...found].sort((a, b) => b.photos - a.photos);
        const labels = placeLabels(sorted);
        const a = await this.ask(`Which ${place}?`, sorted.map((p, i) => ({
          id: p.key, label: labels[i], hint: p.photos > 0 ? photoCount(p.photos) : 'none of your photos', disabled: p.photos === 0,
          title: p.photos > 0 ? `Choose ${labels[i]}` : `${labels[i]}: none of your photos were taken there`,
        })));
        chosen = found.find((p) => p.key === a) ?? chosen;
      }
      places.push(chosen.key);
      this.parts.push(placeChip(chosen.label));
    }

    if (contents) this.parts.push(contents);
    const plan: FindPlan = { ...planRange(r.when), people, places, contents };

    let limit: number | null = null;
    let perPicture = 0;
    if (contents) {
      this.setLine('Counting what fits…');
      const prep = await api.find_prepare({ plan });
      if (prep.pictures === 0) {
        this.status = 'done';
        this.setLine(prep.narrowed === 0 ? 'No photos fit that.' : 'Only videos fit that, and videos cannot be looked at for what they show.');
        return;
      }
      perPicture = prep.secs_per_picture;
      if (prep.pictures * perPicture > 90) {
        const m = newestCount(perPicture);
        const a = await this.ask(`${countText(prep.pictures, 'picture')} fit. Looking closely at each one takes time.`, [
          { id: 'all', label: `Look at all ${numberText(prep.pictures)}`, hint: estimateText(prep.pictures * perPicture) },
          { id: 'newest', label: `Look at the newest ${numberText(m)}`, hint: estimateText(m * perPicture) },
        ]);
        if (a === 'newest') limit = m;
      }
    }
    if (this.stopped) throw new Stop('Stopped.');

    this.setLine(contents ? 'Looking closely…' : 'Searching…');
    let off: (() => void) | null = null;
    const began = Date.now();
    if (contents) {
      this.canStop = true;
      off = await onEvent('find-progress', ({ done, total }) => {
        this.progress = { done, total };
        const secs = (Date.now() - began) / 1000;
        const rate = secs >= 3 && done >= 10 ? secs / done : perPicture;
        this.setLine(`Looking closely: ${numberText(done)} of ${numberText(total)} · ${estimateText((total - done) * rate)} left`);
      });
    }
    let result: FindResult;
    try {
      result = await api.find_run({ plan, limit });
    } finally {
      off?.();
      this.progress = null;
      this.canStop = false;
    }
    this.status = 'done';
    this.showing = result.shown > 0;
    if (this.showing) this.run_ = result.run;
    if (contents && result.looked_at > result.shown) this.more = { run: result.run, shown: result.shown, available: result.looked_at };
    this.setLine(resultSentence(result, contents));
    if (result.shown > 0) this.hooks.found(this.label());
  }

  async showMore(): Promise<void> {
    const m = this.more;
    if (!m) return;
    try {
      const a = (await api.find_more({ run: m.run, count: m.shown + 25 })) as number;
      this.more = a < m.available ? { ...m, shown: a } : null;
      this.showing = true;
      this.setLine(moreLine(a, m.available));
      this.hooks.found(this.label());
    } catch (e) {
      this.more = null;
      this.setLine(failureText(e));
    }
  }
}
