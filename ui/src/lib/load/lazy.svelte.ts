// A part of the page loaded the first time it is wanted, so the first paint
// of Browse needs only Browse's own code. Once loaded it stays; a load that
// fails says so on the error line and is tried again when next wanted.

import { showFailure } from '../state/error-line';

export class Lazy<T> {
  #value = $state<T | null>(null);
  #loading: Promise<T | null> | null = null;

  constructor(
    private readonly load: () => Promise<{ default: T }>,
    private readonly failed: (e: unknown) => void = showFailure,
  ) {}

  /** The loaded part, or null while it is on its way (reading it starts the load). */
  get value(): T | null {
    if (this.#value === null) void this.start();
    return this.#value;
  }

  /** Starts the load ahead of need; resolves with the part, or null when it failed. */
  start(): Promise<T | null> {
    this.#loading ??= this.load().then(
      (m) => (this.#value = m.default),
      (e: unknown) => {
        this.#loading = null;
        this.failed(e);
        return null;
      },
    );
    return this.#loading;
  }
}
