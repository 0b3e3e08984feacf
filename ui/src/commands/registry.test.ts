import { describe, expect, it } from 'vitest';
import { CommandRegistry } from './registry';
import { dispatchKey, isTextField, matches } from './shortcuts';

const press = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) => ({
  key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods,
});

describe('command registry', () => {
  it('refuses a second id and a shortcut used in the same place', () => {
    const r = new CommandRegistry();
    r.register({ id: 'edit.undo', label: 'Undo', places: [{ menu: 'Edit', group: 0 }], shortcut: 'CmdOrCtrl+Z' });
    expect(() => r.register({ id: 'edit.undo', label: 'Again', places: [{ menu: 'File', group: 1 }] })).toThrow(
      'Command edit.undo is already registered',
    );
    expect(() => r.register({ id: 'edit.other', label: 'Other', places: [{ menu: 'Edit', group: 3 }], shortcut: 'CmdOrCtrl+Z' })).toThrow(
      'CmdOrCtrl+Z is already used by edit.undo, in the same place as edit.other',
    );
    // Another place may use the same keys.
    r.register({ id: 'ctx.undo', label: 'Undo', places: [{ context: 'undo', group: 1 }], shortcut: 'CmdOrCtrl+Z' });
  });

  it('builds groups in order, danger last, leaving out hidden items and items that fail', () => {
    const r = new CommandRegistry();
    const off = r.register({ id: 'a', label: 'A', places: [{ menu: 'File', group: 2 }] });
    r.register({ id: 'd', label: 'Delete', danger: true, places: [{ menu: 'File', group: 1 }] });
    r.register({ id: 'b', label: (n: number) => `B ${n}`, places: [{ menu: 'File', group: 1 }], enabled: () => false });
    r.register({ id: 'h', label: 'H', places: [{ menu: 'File', group: 3 }], visible: () => false });
    r.register({ id: 'x', label: () => { throw new Error('no'); }, places: [{ menu: 'File', group: 1 }] });
    expect(r.items({ menu: 'File' }, 7)).toEqual([
      [{ id: 'b', label: 'B 7', shortcut: undefined, enabled: false }, { id: 'd', label: 'Delete', shortcut: undefined, enabled: true }],
      [{ id: 'a', label: 'A', shortcut: undefined, enabled: true }],
    ]);
    off();
    off();
    expect(r.items({ menu: 'File' }, 7).length).toBe(1);
  });
});

describe('shortcut matching', () => {
  it.each([
    ['CmdOrCtrl+Z', press('z', { ctrlKey: true }), false, true],
    ['CmdOrCtrl+Z', press('Z', { ctrlKey: true, shiftKey: true }), false, false],
    ['CmdOrCtrl+Shift+Z', press('Z', { ctrlKey: true, shiftKey: true }), false, true],
    ['CmdOrCtrl+Z', press('z', { metaKey: true }), false, false],
    ['CmdOrCtrl+Z', press('z', { metaKey: true }), true, true],
    ['CmdOrCtrl+Z', press('z', { metaKey: true, ctrlKey: true }), true, false],
    ['CmdOrCtrl+Y', press('y', { ctrlKey: true, altKey: true }), false, false],
    ['F11', press('F11'), false, true],
    ['F1', press('F11'), false, false],
    ['CmdOrCtrl+,', press(',', { ctrlKey: true }), false, true],
    ['CmdOrCtrl++', press('+', { ctrlKey: true }), false, true],
    ['Ctrl+1', press('1', { ctrlKey: true }), false, true],
  ])('%s against %j (mac %s)', (shortcut, e, mac, want) => expect(matches(shortcut, e, mac)).toBe(want));

  it('leaves text fields alone', () => {
    const el = (tag: string, type?: string) => ({ tagName: tag, getAttribute: () => type ?? null, isContentEditable: false }) as unknown as Element;
    expect(isTextField(el('INPUT'))).toBe(true);
    expect(isTextField(el('INPUT', 'search'))).toBe(true);
    expect(isTextField(el('INPUT', 'checkbox'))).toBe(false);
    expect(isTextField(el('TEXTAREA'))).toBe(true);
    expect(isTextField(el('BUTTON'))).toBe(false);
  });
});

import { photoTargets, registerPhotoCommands, registerToolPhotoCommands, type PhotoContext } from './photo-commands';

describe('photo context menu', () => {
  const r = new CommandRegistry();
  const ran: string[] = [];
  registerToolPhotoCommands<{ id: number }>(r, { openLarge: (p) => void ran.push(`large ${p.id}`) });
  registerPhotoCommands(r, {
    open: (i) => void ran.push(`open ${i}`),
    openPlayer: async (id) => void ran.push(`player ${id}`),
    pick: async (ids) => void ran.push(`pick ${ids}`),
    unpick: async (ids) => void ran.push(`unpick ${ids}`),
    hide: async (ids) => void ran.push(`hide ${ids}`),
    unhide: async (ids) => void ran.push(`unhide ${ids}`),
    tool: (id, c) => void ran.push(`${id} ${c.ids}`),
  });
  const labels = (c: unknown, where = 'photo') => r.items({ context: where }, c).map((g) => g.map((i) => i.label));

  it('acts on all picks when the photo is one of several picked, else on the photo alone', () => {
    expect(photoTargets(2, new Set([1, 2, 3]))).toEqual([1, 2, 3]);
    expect(photoTargets(9, new Set([1, 2, 3]))).toEqual([9]);
    expect(photoTargets(2, new Set([2]))).toEqual([2]);
  });

  it('offers Open for one item only, the player for one video, and words Pick and Hide by the state', async () => {
    expect(labels({ ids: [5], index: 4, kind: 'photo', picked: false, hidden: false })).toEqual([['Open', 'Pick'], ['Email…', 'Print…'], ['Hide']]);
    const video: PhotoContext = { ids: [5], index: 4, kind: 'video', picked: false, hidden: false };
    expect(labels(video)[0]).toEqual(['Open', 'Open in the default player', 'Pick']);
    const many: PhotoContext = { ids: [1, 2], index: null, kind: 'mixed', picked: true, hidden: true };
    expect(labels(many)).toEqual([['Take off Picked'], ['Email…', 'Print…'], ['Unhide']]);
    await r.run('photo.pick', many);
    await r.run('photo.open', many);
    await r.run('photo.openPlayer', many);
    await r.run('photo.openPlayer', video);
    await r.run('photo.email', many);
    expect(ran).toEqual(['unpick 1,2', 'player 5', 'email 1,2']);
  });

  it('gives a video inside a tool its own Open first, then the player', async () => {
    const inTool = { photo: { id: 8, kind: 'video' } };
    expect(labels(inTool, 'tool-photo')).toEqual([['Open', 'Open in the default player']]);
    ran.length = 0;
    await r.run('photo.openPlayer', inTool);
    expect(ran).toEqual(['player 8']);
  });
});

describe('shortcut keys', () => {
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
    ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, target: null, preventDefault: () => {}, ...mods }) as unknown as KeyboardEvent;

  it('sends the failure of a command run from the keyboard to the error line', async () => {
    const r = new CommandRegistry();
    r.register({ id: 'a', label: 'A', places: [{ menu: 'File', group: 1 }], shortcut: 'CmdOrCtrl+O', run: async () => Promise.reject(new Error('no folder')) });
    r.register({ id: 'b', label: 'B', places: [{ menu: 'File', group: 1 }], shortcut: 'F5', run: () => { throw new Error('at once'); } });
    const failed: string[] = [];
    const onfail = (e: unknown) => void failed.push((e as Error).message);
    expect(dispatchKey(key('o', { ctrlKey: true }), r, false, [], onfail)).toBe(true);
    expect(dispatchKey(key('F5'), r, false, [], onfail)).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(failed.sort()).toEqual(['at once', 'no folder']);
  });
});
