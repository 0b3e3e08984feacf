// Event subscriptions and the broadcast emit of the shell's event bus.

import { shell } from '../shell';
import type { EventName } from './events';

/** Listens to an event from any window or the back end; resolves to the unsubscribe action. */
export async function onEvent<T = unknown>(name: EventName, handler: (payload: T) => void): Promise<() => void> {
  return shell().listen(name, handler as (payload: unknown) => void);
}

/** Sends an event to every window; a failure to send is ignored. */
export async function emitEvent(name: EventName, payload: unknown = null): Promise<void> {
  try {
    await shell().emit(name, payload);
  } catch (e) {
    console.warn(`could not send "${name}"`, e);
  }
}
