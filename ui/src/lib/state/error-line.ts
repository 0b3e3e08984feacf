// The main window's error line: the last failure, shown as the problem
// notice "app-message". Every command the user starts that has no error
// line of its own ends here when it fails.

import { failureText } from '../api/call';
import { notices, type NoticeStore } from './notices.svelte';

export const APP_MESSAGE = 'app-message';

/** Shows a failure's text (without a leading "Error: ") on the error line. */
export function showFailure(e: unknown, store: NoticeStore = notices): void {
  store.post({ key: APP_MESSAGE, kind: 'problem', text: failureText(e) });
}

export function clearFailure(store: NoticeStore = notices): void {
  store.clear(APP_MESSAGE);
}

/** The error line's text, or null when it is empty. */
export function failureShown(store: NoticeStore = notices): string | null {
  return store.list.find((n) => n.key === APP_MESSAGE)?.text ?? null;
}

/**
 * Waits for a command the user started; its failure goes to the error line,
 * or to the line of the screen that shows it instead (the viewer's note).
 * True when it succeeded.
 */
export async function reportFailure(done: Promise<unknown>, show: (text: string) => void = (t) => showFailure(t)): Promise<boolean> {
  try {
    await done;
    return true;
  } catch (e) {
    show(failureText(e));
    return false;
  }
}

/**
 * A load whose failure the screen does not show: the value it had stays.
 * Only for the loads the screens name as such (statuses, counts, lists that
 * the next event reloads anyway); a command the user started is reported.
 */
export async function keepLoaded<T>(load: Promise<T>, keep: (value: T) => void): Promise<void> {
  let value: T;
  try {
    value = await load;
  } catch {
    return;
  }
  keep(value);
}
