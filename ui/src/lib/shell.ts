// The one adapter between the page and whatever hosts it. Two transports:
//
// - WebKit (the desktop host): a script message handler with reply named
//   "vexlo". The page posts {kind, ...} messages and gets a promise:
//     {kind: 'invoke', cmd, args}             → JSON text of the reply
//     {kind: 'invoke', cmd, body, headers}    → same; body is base64
//     {kind: 'emit', event, payload}          → broadcast to every window
//     {kind: 'shell', op: 'choose_folder', title, start} → a folder path or null
//                                             (title and start may be empty: the host's own)
//     {kind: 'shell', op: 'choose_file', filter_name, extension} → a file path or null
//     {kind: 'shell', op: 'pictures_folder'}  → the user's Pictures folder or null
//     {kind: 'shell', op: 'documents_folder'} → the user's Documents folder or null
//     {kind: 'shell', op: 'close_window'}
//     {kind: 'shell', op: 'menu_build', menus}  → the main window's menu bar built anew
//     {kind: 'shell', op: 'menu_update', items} → texts and states of its items changed
//                                             (fails when an item is not in the bar)
//   A failed command rejects with the error's text. The host delivers
//   events by calling window.__vexloEvent(name, payload) in every window,
//   and tells which menu item ran by calling window.__vexloMenu(id).
//   Its media player cannot read the vexlo scheme, so videos come from the
//   host's loopback address of this run, which it names in the page as
//   <meta name="vexlo-media">.
//
// - HTTP (vexlo-testhost): POST /ipc/NAME with the JSON args (200: reply
//   JSON, 400: the error as a JSON string, 404: unknown command), server-sent
//   events from GET /events, POST /emit/NAME to broadcast, POST
//   /shell/choose_folder (body {title, start}), POST /shell/choose_file, POST /shell/pictures_folder, POST /shell/documents_folder, and media under /vexlo/ instead of vexlo://localhost/.
//   It has no menu bar of its own: the page shows its own.
//   Every POST carries the host's token in the X-Vexlo-Token header; the host
//   puts it in the page as <meta name="vexlo-token">, which no page of another
//   origin can read.
//
// No other module knows which transport is in use.

import type { ItemChange, NativeMenu, NativeMenuHost } from '../commands/native-menu';

export class CommandError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CommandError';
  }
}

export type EventHandler = (payload: unknown) => void;

export interface Transport {
  /** Base of `vexlo` scheme addresses, without a trailing slash. */
  readonly mediaBase: string;
  /** Base of the video route's addresses: the same, unless the host serves videos elsewhere. */
  readonly videoBase: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  invokeRaw(cmd: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: EventHandler): () => void;
  emit(event: string, payload: unknown): Promise<void>;
  chooseFolder(dialog?: FolderDialog): Promise<string | null>;
  /** One existing file, offered through a filter of one extension ("zip"). */
  chooseFile(filter: FileFilter): Promise<string | null>;
  /** The user's Pictures folder, or null when it is not there. */
  picturesFolder(): Promise<string | null>;
  /** The user's Documents folder, or null when it is not there. */
  documentsFolder(): Promise<string | null>;
  closeWindow(): void;
  /** The host's own menu bar for the window, where it has one. */
  readonly nativeMenu: NativeMenuHost | null;
}

/** How the folder dialog is shown: its title, and the folder it opens at. */
export interface FolderDialog {
  title?: string;
  start?: string | null;
}

/** The dialog's fields as the hosts read them: empty for the host's own. */
function folderDialogFields(d: FolderDialog | undefined): { title: string; start: string } {
  return { title: d?.title ?? '', start: d?.start ?? '' };
}

export interface FileFilter {
  name: string;
  extension: string;
}

/** The error text of any rejection, as the back end worded it. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

// The back end sends an error as a JSON string; anything else is taken as
// plain text.
export function decodeErrorBody(text: string): string {
  const t = text.trim();
  if (t.startsWith('"')) {
    try {
      const v: unknown = JSON.parse(t);
      if (typeof v === 'string') return v;
    } catch {
      /* plain text */
    }
  }
  return text;
}

function base64(bytes: Uint8Array): string {
  let s = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    s += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(s);
}

// ---- the shared event fan-out -------------------------------------------

class Listeners {
  private readonly byName = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): { first: boolean; remove: () => boolean } {
    let set = this.byName.get(event);
    const first = !set;
    if (!set) {
      set = new Set();
      this.byName.set(event, set);
    }
    set.add(handler);
    return {
      first,
      remove: () => {
        set!.delete(handler);
        if (set!.size === 0 && this.byName.get(event) === set) {
          this.byName.delete(event);
          return true;
        }
        return false;
      },
    };
  }

  deliver(event: string, payload: unknown): void {
    const set = this.byName.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(payload);
      } catch (e) {
        console.error(`handler of "${event}" failed`, e);
      }
    }
  }
}

// ---- WebKit -------------------------------------------------------------

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __vexloEvent?: (name: string, payload: unknown) => void;
    __vexloMenu?: (id: string) => void;
  }
}

export const WEBKIT_HANDLER = 'vexlo';
export const WEBKIT_EVENT_FUNCTION = '__vexloEvent';
export const WEBKIT_MENU_FUNCTION = '__vexloMenu';

function parseReply(v: unknown): unknown {
  if (typeof v !== 'string') return v ?? null;
  if (v === '') return null;
  return JSON.parse(v);
}

class WebKitTransport implements Transport {
  readonly mediaBase = 'vexlo://localhost';
  readonly videoBase: string;
  readonly nativeMenu: NativeMenuHost;
  private readonly listeners = new Listeners();
  private readonly menuRuns = new Set<(id: string) => void>();

  constructor(
    private readonly handler: MessageHandler,
    private readonly win: Window,
  ) {
    win[WEBKIT_EVENT_FUNCTION] = (name, payload) => this.listeners.deliver(name, payload);
    win[WEBKIT_MENU_FUNCTION] = (id) => this.menuRuns.forEach((fn) => fn(id));
    this.videoBase = pageMeta(win, 'vexlo-media') || this.mediaBase;
    this.nativeMenu = {
      build: async (menus: NativeMenu[]) => void (await this.post({ kind: 'shell', op: 'menu_build', menus })),
      update: async (items: ItemChange[]) => void (await this.post({ kind: 'shell', op: 'menu_update', items })),
      onActivate: (fn) => {
        this.menuRuns.add(fn);
        return () => this.menuRuns.delete(fn);
      },
    };
  }

  private async post(message: unknown): Promise<unknown> {
    try {
      return await this.handler.postMessage(message);
    } catch (e) {
      throw new CommandError(decodeErrorBody(errorText(e)));
    }
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return parseReply(await this.post({ kind: 'invoke', cmd, args }));
  }

  async invokeRaw(cmd: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    return parseReply(await this.post({ kind: 'invoke', cmd, body: base64(body), headers }));
  }

  listen(event: string, handler: EventHandler): () => void {
    return this.listeners.add(event, handler).remove;
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await this.post({ kind: 'emit', event, payload: payload ?? null });
  }

  async chooseFolder(dialog?: FolderDialog): Promise<string | null> {
    const v = parseReply(await this.post({ kind: 'shell', op: 'choose_folder', ...folderDialogFields(dialog) }));
    return typeof v === 'string' && v !== '' ? v : null;
  }

  async chooseFile(filter: FileFilter): Promise<string | null> {
    const v = parseReply(
      await this.post({ kind: 'shell', op: 'choose_file', filter_name: filter.name, extension: filter.extension }),
    );
    return typeof v === 'string' && v !== '' ? v : null;
  }

  picturesFolder(): Promise<string | null> {
    return this.userFolder('pictures_folder');
  }

  documentsFolder(): Promise<string | null> {
    return this.userFolder('documents_folder');
  }

  private async userFolder(op: string): Promise<string | null> {
    const v = parseReply(await this.post({ kind: 'shell', op }));
    return typeof v === 'string' && v !== '' ? v : null;
  }

  closeWindow(): void {
    void this.post({ kind: 'shell', op: 'close_window' }).catch(() => this.win.close());
  }
}

// ---- HTTP (vexlo-testhost) ----------------------------------------------

class HttpTransport implements Transport {
  readonly mediaBase: string;
  readonly videoBase: string;
  readonly nativeMenu = null;
  private readonly listeners = new Listeners();
  private source: EventSource | null = null;
  private readonly attached = new Map<string, (e: MessageEvent) => void>();

  constructor(
    private readonly origin: string,
    private readonly token: string,
  ) {
    this.mediaBase = `${origin}/vexlo`;
    this.videoBase = this.mediaBase;
  }

  private async post(path: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
    const res = await fetch(`${this.origin}${path}`, {
      method: 'POST',
      headers: { ...headers, [TOKEN_HEADER]: this.token },
      body,
      credentials: 'same-origin',
    });
    const text = await res.text();
    if (!res.ok) throw new CommandError(decodeErrorBody(text) || `${res.status} ${res.statusText}`);
    return text === '' ? null : JSON.parse(text);
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return this.post(`/ipc/${encodeURIComponent(cmd)}`, JSON.stringify(args), {
      'Content-Type': 'application/json',
    });
  }

  invokeRaw(cmd: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
    const copy = new Uint8Array(body);
    return this.post(`/ipc/${encodeURIComponent(cmd)}`, new Blob([copy.buffer]), {
      'Content-Type': 'application/octet-stream',
      ...headers,
    });
  }

  private events(): EventSource {
    this.source ??= new EventSource(`${this.origin}/events`, { withCredentials: true });
    return this.source;
  }

  listen(event: string, handler: EventHandler): () => void {
    const { first, remove } = this.listeners.add(event, handler);
    if (first) {
      const fn = (e: MessageEvent) => {
        let payload: unknown = null;
        try {
          payload = e.data === '' ? null : JSON.parse(e.data as string);
        } catch {
          return;
        }
        this.listeners.deliver(event, payload);
      };
      this.attached.set(event, fn);
      this.events().addEventListener(event, fn as EventListener);
    }
    return () => {
      if (remove()) {
        const fn = this.attached.get(event);
        this.attached.delete(event);
        if (fn) this.source?.removeEventListener(event, fn as EventListener);
      }
    };
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await this.post(`/emit/${encodeURIComponent(event)}`, JSON.stringify(payload ?? null), {
      'Content-Type': 'application/json',
    });
  }

  async chooseFolder(dialog?: FolderDialog): Promise<string | null> {
    const v = await this.post('/shell/choose_folder', JSON.stringify(folderDialogFields(dialog)), { 'Content-Type': 'application/json' });
    return typeof v === 'string' && v !== '' ? v : null;
  }

  async chooseFile(_filter: FileFilter): Promise<string | null> {
    const v = await this.post('/shell/choose_file', '{}', { 'Content-Type': 'application/json' });
    return typeof v === 'string' && v !== '' ? v : null;
  }

  picturesFolder(): Promise<string | null> {
    return this.userFolder('pictures_folder');
  }

  documentsFolder(): Promise<string | null> {
    return this.userFolder('documents_folder');
  }

  private async userFolder(op: string): Promise<string | null> {
    const v = await this.post(`/shell/${op}`, '{}', { 'Content-Type': 'application/json' });
    return typeof v === 'string' && v !== '' ? v : null;
  }

  closeWindow(): void {
    window.close();
  }
}

// ---- choice -------------------------------------------------------------

let current: Transport | null = null;

export const TOKEN_HEADER = 'X-Vexlo-Token';

/** A value the host wrote into this page for it alone. */
function pageMeta(win: Window, name: string): string {
  return win.document?.querySelector(`meta[name="${name}"]`)?.getAttribute('content') ?? '';
}

/** The desktop host's transport when its message handler is there, else the test host's. */
export function pickTransport(win: Window): Transport {
  const handler = win.webkit?.messageHandlers?.[WEBKIT_HANDLER];
  return handler ? new WebKitTransport(handler, win) : new HttpTransport(win.location.origin, pageMeta(win, 'vexlo-token'));
}

export function shell(): Transport {
  current ??= pickTransport(window);
  return current;
}
