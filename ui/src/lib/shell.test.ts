import { describe, expect, it } from 'vitest';
import { decodeErrorBody, pickTransport, WEBKIT_EVENT_FUNCTION } from './shell';

function webkitWindow(answer: (msg: Record<string, unknown>) => Promise<unknown>, metas: Record<string, string> = {}) {
  const posted: Array<Record<string, unknown>> = [];
  const win = {
    location: { origin: 'vexlo-app://localhost' },
    document: {
      querySelector: (q: string) => {
        const name = /^meta\[name="([^"]+)"\]$/.exec(q)?.[1];
        return name && name in metas ? { getAttribute: (a: string) => (a === 'content' ? metas[name] : null) } : null;
      },
    },
    close: () => {},
    webkit: {
      messageHandlers: {
        vexlo: {
          postMessage: (m: Record<string, unknown>) => {
            posted.push(m);
            return answer(m);
          },
        },
      },
    },
  } as unknown as Window & Record<string, unknown>;
  return { win, posted, transport: pickTransport(win) };
}

describe('error bodies', () => {
  it.each([
    ['"A photo scan is already running."', 'A photo scan is already running.'],
    ['  "quoted \\"inside\\""', 'quoted "inside"'],
    ['plain text', 'plain text'],
    ['"broken', '"broken'],
    ['', ''],
  ])('%j reads as %j', (body, text) => {
    expect(decodeErrorBody(body)).toBe(text);
  });
});

describe('WebKit transport', () => {
  it('posts invoke messages and parses the reply text', async () => {
    const w = webkitWindow(async (m) => (m.cmd === 'data_folder_path' ? '"/home/a/.local/share/app.vexlo.desktop"' : '[1,2]'));
    await expect(w.transport.invoke('pick_ids', {})).resolves.toEqual([1, 2]);
    await expect(w.transport.invoke('data_folder_path', {})).resolves.toBe('/home/a/.local/share/app.vexlo.desktop');
    expect(w.posted[0]).toEqual({ kind: 'invoke', cmd: 'pick_ids', args: {} });
    expect(w.transport.mediaBase).toBe('vexlo://localhost');
  });

  it.each([
    [{ 'vexlo-media': 'http://127.0.0.1:41000/0123abcd' }, 'http://127.0.0.1:41000/0123abcd'],
    [{}, 'vexlo://localhost'],
    [{ 'vexlo-media': '' }, 'vexlo://localhost'],
  ])('takes videos from the address the host names in the page (%j)', (metas, base) => {
    const w = webkitWindow(async () => 'null', metas);
    expect(w.transport.videoBase).toBe(base);
    expect(w.transport.mediaBase).toBe('vexlo://localhost');
  });

  it.each([
    [new Error('"Invalid photo id."'), 'Invalid photo id.'],
    ['state not managed', 'state not managed'],
  ])('turns a rejection %j into the message %j', async (rejection, text) => {
    const w = webkitWindow(() => Promise.reject(rejection));
    await expect(w.transport.invoke('get_photo', { id: 1 })).rejects.toThrow(text);
  });

  it('sends a raw body in base64 with its headers', async () => {
    const w = webkitWindow(async () => '{"id":9}');
    const r = await w.transport.invokeRaw('save_video_frame', new Uint8Array([0xff, 0xd8, 0xff]), { 'x-video-id': '4' });
    expect(r).toEqual({ id: 9 });
    expect(w.posted[0]).toEqual({ kind: 'invoke', cmd: 'save_video_frame', body: '/9j/', headers: { 'x-video-id': '4' } });
  });

  it('delivers events the host passes to the global function until unsubscribed', () => {
    const w = webkitWindow(async () => 'null');
    const got: unknown[] = [];
    const off = w.transport.listen('scan-done', (p) => got.push(p));
    const deliver = w.win[WEBKIT_EVENT_FUNCTION] as (n: string, p: unknown) => void;
    deliver('scan-done', { folders: 1, found: 3 });
    deliver('scan-progress', { done: 1 });
    off();
    deliver('scan-done', { folders: 1, found: 4 });
    expect(got).toEqual([{ folders: 1, found: 3 }]);
  });

  it('asks the host for a folder and to broadcast', async () => {
    const w = webkitWindow(async (m) => (m.op === 'choose_folder' ? '"/srv/photos"' : 'null'));
    await expect(w.transport.chooseFolder()).resolves.toBe('/srv/photos');
    await w.transport.chooseFolder({ title: 'Choose a folder to save in', start: '/srv/photos' });
    await w.transport.emit('viewer-ready', undefined);
    expect(w.posted).toEqual([
      { kind: 'shell', op: 'choose_folder', title: '', start: '' },
      { kind: 'shell', op: 'choose_folder', title: 'Choose a folder to save in', start: '/srv/photos' },
      { kind: 'emit', event: 'viewer-ready', payload: null },
    ]);
  });
});

describe('HTTP transport', () => {
  it('is chosen without a message handler and serves media under /vexlo', () => {
    const t = pickTransport({ location: { origin: 'http://127.0.0.1:4100' } } as unknown as Window);
    expect(t.mediaBase).toBe('http://127.0.0.1:4100/vexlo');
    expect(t.videoBase).toBe('http://127.0.0.1:4100/vexlo');
  });
});
