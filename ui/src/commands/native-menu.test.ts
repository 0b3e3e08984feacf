import { describe, expect, it } from 'vitest';
import { itemChanges, menuBarModel, NativeMenuBar, sameStructure, type ItemChange, type NativeMenu, type NativeMenuHost } from './native-menu';
import { CommandRegistry } from './registry';
import { dispatchKey } from './shortcuts';

function registry(state: { paused: boolean; hidden: boolean; runs: string[] }): CommandRegistry {
  const r = new CommandRegistry();
  const run = (id: string) => () => void state.runs.push(id);
  r.register({ id: 'file.add', label: 'Add folder…', places: [{ menu: 'File', group: 1 }], shortcut: 'CmdOrCtrl+O', run: run('file.add') });
  r.register({
    id: 'file.pause', label: () => (state.paused ? 'Resume background work' : 'Pause background work'),
    places: [{ menu: 'File', group: 3 }], run: run('file.pause'),
  });
  r.register({
    id: 'view.hidden', label: 'Show hidden photos', places: [{ menu: 'View', group: 2 }],
    checked: () => state.hidden, enabled: () => !state.paused, run: run('view.hidden'),
  });
  r.register({ id: 'go.browse', label: 'Browse', places: [{ menu: 'Go', group: 1 }], run: run('go.browse') });
  r.register({ id: 'help.ask', label: 'Ask Vexlo', places: [{ menu: 'Help', group: 1 }], shortcut: 'F1', run: run('help.ask') });
  return r;
}

const options = { mac: false, goShortcut: (tab: string) => (tab === 'browse' ? 'CmdOrCtrl+1' : undefined), blocked: false };

/** A host that records what it is asked to do; `fail` makes the next calls of that kind fail. */
function fakeHost() {
  const calls: Array<{ build: NativeMenu[] } | { update: ItemChange[] }> = [];
  const fail = { build: false, update: false };
  let activate: (id: string) => void = () => {};
  const host: NativeMenuHost = {
    build: async (menus) => {
      calls.push({ build: menus });
      if (fail.build) throw new Error('refused');
    },
    update: async (items) => {
      calls.push({ update: items });
      if (fail.update) throw new Error('no such item');
    },
    onActivate: (fn) => {
      activate = fn;
      return () => (activate = () => {});
    },
  };
  return { host, calls, fail, activate: (id: string) => activate(id) };
}

describe('native menu bar', () => {
  it('is the registry menus with Cut and Paste first in Edit, titles marked for Alt', () => {
    const state = { paused: false, hidden: true, runs: [] };
    const menus = menuBarModel(registry(state), options);
    expect(menus).toEqual([
      { title: '&File', groups: [
        [{ id: 'file.add', label: 'Add folder…', shortcut: 'CmdOrCtrl+O', enabled: true }],
        [{ id: 'file.pause', label: 'Pause background work', enabled: true }],
      ] },
      { title: '&Edit', groups: [[{ role: 'cut' }, { role: 'paste' }]] },
      { title: '&View', groups: [[{ id: 'view.hidden', label: 'Show hidden photos', enabled: true, checked: true }]] },
      { title: '&Go', groups: [[{ id: 'go.browse', label: 'Browse', shortcut: 'CmdOrCtrl+1', enabled: true }]] },
      { title: '&Help', groups: [[{ id: 'help.ask', label: 'Ask Vexlo', shortcut: 'F1', enabled: true }]] },
    ]);
    expect(menuBarModel(registry(state), { ...options, mac: true }).map((m) => m.title)).toEqual(['File', 'Edit', 'View', 'Go', 'Help']);
    const blocked = menuBarModel(registry(state), { ...options, blocked: true });
    expect(blocked.flatMap((m) => m.groups.flat()).filter((i) => 'id' in i && i.enabled)).toEqual([]);
    expect(menuBarModel(new CommandRegistry(), options)).toEqual([{ title: '&Edit', groups: [[{ role: 'cut' }, { role: 'paste' }]] }]);
  });

  it('updates what changed in place and builds anew when the structure changes', () => {
    const state = { paused: false, hidden: false, runs: [] };
    const r = registry(state);
    const before = menuBarModel(r, options);
    state.paused = true;
    state.hidden = true;
    const after = menuBarModel(r, options);
    expect(sameStructure(before, after)).toBe(true);
    expect(itemChanges(before, after)).toEqual([
      { id: 'file.pause', label: 'Resume background work', enabled: true },
      { id: 'view.hidden', label: 'Show hidden photos', enabled: false, checked: true },
    ]);
    const cases: Array<[string, (m: NativeMenu[]) => void]> = [
      ['another shortcut', (m) => void ((m[0].groups[0][0] as { shortcut?: string }).shortcut = 'CmdOrCtrl+N')],
      ['no longer a check item', (m) => void delete (m[2].groups[0][0] as { checked?: boolean }).checked],
      ['another id', (m) => void ((m[3].groups[0][0] as { id: string }).id = 'go.people')],
      ['one more item', (m) => void m[3].groups[0].push({ id: 'go.people', label: 'People', enabled: true })],
      ['another title', (m) => void (m[1].title = 'Edit')],
      ['one menu less', (m) => void m.pop()],
    ];
    for (const [what, change] of cases) {
      const next = structuredClone(after);
      change(next);
      expect(sameStructure(after, next), what).toBe(false);
    }
  });

  it('installs one model at a time, the latest one waiting, and stops after a failed build', async () => {
    const state = { paused: false, hidden: false, runs: [] };
    const r = registry(state);
    const { host, calls, fail } = fakeHost();
    const bar = new NativeMenuBar(host, r, () => {});
    const first = menuBarModel(r, options);
    void bar.show(first);
    state.paused = true;
    void bar.show(menuBarModel(r, options));  // waits, then is overtaken by the next
    state.hidden = true;
    await bar.show(menuBarModel(r, options));
    expect(calls).toEqual([
      { build: first },
      { update: [
        { id: 'file.pause', label: 'Resume background work', enabled: true },
        { id: 'view.hidden', label: 'Show hidden photos', enabled: false, checked: true },
      ] },
    ]);
    await bar.show(menuBarModel(r, options));
    expect(calls.length).toBe(2);  // nothing changed, nothing sent

    // The host no longer knows an item: the whole bar is built again.
    fail.update = true;
    state.paused = false;
    await bar.show(menuBarModel(r, options));
    expect(calls.slice(2).map((c) => Object.keys(c)[0])).toEqual(['update', 'build']);

    fail.build = true;
    state.paused = true;
    await bar.show(menuBarModel(r, { ...options, mac: true }));
    state.paused = false;
    await bar.show(menuBarModel(r, options));
    expect(calls.slice(4).map((c) => Object.keys(c)[0])).toEqual(['build']);
  });

  it('runs a menu item unless the keyboard ran it less than 400 ms before', async () => {
    const state = { paused: false, hidden: false, runs: [] as string[] };
    const r = registry(state);
    const { host, activate } = fakeHost();
    let now = 10_000;
    const bar = new NativeMenuBar(host, r, () => {}, () => now);
    const f1 = { key: 'F1', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, target: null, preventDefault: () => {} } as unknown as KeyboardEvent;
    expect(dispatchKey(f1, r, false, [], () => {}, () => now)).toBe(true);
    now += 399;
    activate('help.ask');  // the same press, as the accelerator
    activate('file.add');  // another command runs
    now += 1;
    activate('help.ask');  // a later choice of the item
    await Promise.resolve();
    expect(state.runs).toEqual(['help.ask', 'file.add', 'help.ask']);
    bar.close();
    activate('file.add');
    await Promise.resolve();
    expect(state.runs.length).toBe(3);
  });
});
