// Why a photo or video cannot be shown: the pictures of a file the back end
// keeps as unreadable fail, and the page then asks for its reason. The cells
// that fail at one moment share one call.

import { api } from '../api/commands';

/** Shown under the reason: what Vexlo does with such a file from now on. */
export const UNREADABLE_NEXT = 'Vexlo leaves it alone until the file changes.';

/** The reason as a sentence of the page. */
export function reasonSentence(reason: string): string {
  return /[.!?]$/.test(reason) ? reason : `${reason}.`;
}

export type ReasonAsk = (ids: number[]) => Promise<[number, string][]>;

/** One function per asker: (id) resolves with the file's reason, or null when it has none or the call failed. */
export function reasonAsker(ask: ReasonAsk): (id: number) => Promise<string | null> {
  let waiting = new Map<number, Array<(r: string | null) => void>>();
  let flushing = false;

  async function flush() {
    const batch = waiting;
    waiting = new Map();
    flushing = false;
    let found = new Map<number, string>();
    try {
      found = new Map(await ask([...batch.keys()]));
    } catch {
      /* no reason known: the cell fails as any picture does */
    }
    for (const [id, resolves] of batch) resolves.forEach((r) => r(found.get(id) ?? null));
  }

  return (id) =>
    new Promise((resolve) => {
      const list = waiting.get(id) ?? [];
      list.push(resolve);
      waiting.set(id, list);
      if (!flushing) {
        flushing = true;
        setTimeout(() => void flush(), 0);
      }
    });
}

/** The page's own asker. */
export const unreadableReason = reasonAsker((ids) => api.unreadable_among({ ids }));
