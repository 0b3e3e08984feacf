// The command caller: every command goes through here, so commands sent
// while the back end is still starting are retried until it is ready.

import { CommandError, errorText, shell } from '../shell';

export const STARTUP_RETRY_MS = 250;
export const STARTUP_RETRIES = 120;

const NOT_READY = /state not managed/i;

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
export type Sleep = (ms: number) => Promise<void>;

const sleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Runs `attempt`, retrying while the back end says its state is not managed yet. */
export async function withStartupRetry<T>(attempt: () => Promise<T>, wait: Sleep = sleep): Promise<T> {
  for (let retries = 0; ; retries++) {
    try {
      return await attempt();
    } catch (e) {
      if (retries >= STARTUP_RETRIES || !NOT_READY.test(errorText(e))) {
        throw e instanceof Error ? e : new CommandError(errorText(e));
      }
      await wait(STARTUP_RETRY_MS);
    }
  }
}

export function makeCaller(invoke: Invoke, wait: Sleep = sleep) {
  return (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> =>
    withStartupRetry(() => invoke(cmd, args), wait);
}

export function callCommand(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return withStartupRetry(() => shell().invoke(cmd, args));
}

/** The text screens show for a failure: the message without a leading "Error: ". */
export function failureText(e: unknown): string {
  return errorText(e).replace(/^Error: /, '');
}

/** The text of the "undo-failed" notice: a leading "Error:" and its spaces removed. */
export function undoFailureText(e: unknown): string {
  return errorText(e).replace(/^Error:\s*/, '');
}
