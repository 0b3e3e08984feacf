// For unit tests: a back end whose commands answer from scripted handlers
// (a command without one fails), recording every call in order.

import type { Api } from './commands';

export type Handler = (args: Record<string, unknown>) => unknown;

export function scriptedBackend(handlers: Record<string, Handler>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const api = new Proxy({} as Api, {
    get: (_t, name: string) => async (args: Record<string, unknown> = {}) => {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw new Error(`${name} is not scripted`);
      return h(args);
    },
  });
  return { api, calls, names: () => calls.map(([n]) => n) };
}
