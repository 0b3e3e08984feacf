// Event subscriptions and the broadcast emit of the shell's event bus, typed
// by the contract's event payloads.

import { shell } from '../shell';
import type { EventName, EventPayloads } from './contract';

/** Listens to an event from any window or the back end; resolves to the unsubscribe action. */
export async function onEvent<N extends EventName>(
  name: N,
  handler: (payload: EventPayloads[N]) => void,
): Promise<() => void> {
  return shell().listen(name, handler as (payload: unknown) => void);
}

/** Sends an event to every window; a failure to send is ignored. */
export async function emitEvent<N extends EventName>(
  name: N,
  ...payload: EventPayloads[N] extends null ? [] : [EventPayloads[N]]
): Promise<void> {
  try {
    await shell().emit(name, payload.length ? payload[0] : null);
  } catch (e) {
    console.warn(`could not send "${name}"`, e);
  }
}
