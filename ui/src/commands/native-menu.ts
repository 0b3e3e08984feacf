// The window's own menu bar, built by the host from the command registry:
// File, Edit, View, Go and Help, with the system's Cut and Paste first in
// Edit. Installing a new model is serialised; a model of the same structure
// only updates the texts and states that differ, anything else is built again.

import { MENUS, type CommandRegistry } from './registry';

export interface NativeCommandItem {
  id: string;
  label: string;
  shortcut?: string;
  enabled: boolean;
  /** Present on check items. */
  checked?: boolean;
}
/** One of the system's own editing items, which act on the focused text. */
export interface NativeRoleItem {
  role: 'cut' | 'paste';
}
export type NativeItem = NativeCommandItem | NativeRoleItem;
export interface NativeMenu {
  /** "&File": the letter after "&" opens the menu with Alt (plain names on macOS). */
  title: string;
  groups: NativeItem[][];
}
export interface ItemChange {
  id: string;
  label: string;
  enabled: boolean;
  checked?: boolean;
}

/** What the host offers: build a whole bar, update items in place, and tell which item ran. */
export interface NativeMenuHost {
  build(menus: NativeMenu[]): Promise<void>;
  update(changes: ItemChange[]): Promise<void>;
  onActivate(fn: (id: string) => void): () => void;
}

/** A shortcut that arrives both as a key press and as the menu's accelerator runs once. */
export const KEY_AND_MENU_MS = 400;

export interface ModelOptions {
  mac: boolean;
  /** The shortcut of a Go entry, which follows the tabs shown. */
  goShortcut: (tab: string) => string | undefined;
  /** While a dialog or the first run covers the window, its commands are off. */
  blocked: boolean;
}

export function menuBarModel(registry: CommandRegistry, o: ModelOptions): NativeMenu[] {
  const menus: NativeMenu[] = [];
  for (const m of MENUS) {
    const groups: NativeItem[][] = registry.items({ menu: m }, null).map((g) =>
      g.map((item) => {
        const shortcut = item.id.startsWith('go.') ? o.goShortcut(item.id.slice(3)) : item.shortcut;
        const out: NativeCommandItem = { id: item.id, label: item.label, enabled: item.enabled && !o.blocked };
        if (shortcut) out.shortcut = shortcut;
        if (item.checked !== undefined) out.checked = item.checked;
        return out;
      }),
    );
    if (m === 'Edit') groups.unshift([{ role: 'cut' }, { role: 'paste' }]);
    else if (groups.length === 0) continue;
    menus.push({ title: o.mac ? m : `&${m}`, groups });
  }
  return menus;
}

function items(menus: NativeMenu[]): NativeItem[] {
  return menus.flatMap((m) => m.groups.flatMap((g) => g));
}

/** The same titles, groups and, item by item, the same id, shortcut and whether it is a check item. */
export function sameStructure(a: NativeMenu[], b: NativeMenu[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) {
    const x = a[i], y = b[i];
    if (x.title !== y.title || x.groups.length !== y.groups.length) return false;
    for (let g = 0; g < x.groups.length; ++g) {
      const p = x.groups[g], q = y.groups[g];
      if (p.length !== q.length) return false;
      for (let k = 0; k < p.length; ++k) {
        const s = p[k], t = q[k];
        if ('role' in s || 'role' in t) {
          if (!('role' in s && 'role' in t && s.role === t.role)) return false;
          continue;
        }
        if (s.id !== t.id || s.shortcut !== t.shortcut || (s.checked === undefined) !== (t.checked === undefined)) return false;
      }
    }
  }
  return true;
}

/** The items of `next` whose text, enabled or checked state differ from `installed` (same structure). */
export function itemChanges(installed: NativeMenu[], next: NativeMenu[]): ItemChange[] {
  const before = items(installed);
  const out: ItemChange[] = [];
  items(next).forEach((item, i) => {
    const was = before[i];
    if ('role' in item || 'role' in was) return;
    if (was.label === item.label && was.enabled === item.enabled && was.checked === item.checked) return;
    const change: ItemChange = { id: item.id, label: item.label, enabled: item.enabled };
    if (item.checked !== undefined) change.checked = item.checked;
    out.push(change);
  });
  return out;
}

export class NativeMenuBar {
  private installed: NativeMenu[] | null = null;
  private wanted: NativeMenu[] | null = null;
  private running: Promise<void> | null = null;
  private failed = false;
  private readonly stop: () => void;

  constructor(
    private readonly host: NativeMenuHost,
    private readonly registry: CommandRegistry,
    onfail: (e: unknown) => void,
    private readonly now: () => number = () => performance.now(),
  ) {
    this.stop = host.onActivate((id) => {
      if (this.registry.keyRanWithin(id, KEY_AND_MENU_MS, this.now())) return;
      this.registry.run(id, null).catch(onfail);
    });
  }

  /** Installs the model once the installs before it are done; only the latest one waiting is installed. */
  show(menus: NativeMenu[]): Promise<void> {
    this.wanted = menus;
    this.running ??= this.drain().finally(() => (this.running = null));
    return this.running;
  }

  close(): void {
    this.stop();
  }

  private async drain(): Promise<void> {
    while (this.wanted && !this.failed) {
      const next = this.wanted;
      this.wanted = null;
      const installed = this.installed;
      if (installed && sameStructure(installed, next)) {
        const changes = itemChanges(installed, next);
        if (changes.length === 0) continue;
        try {
          await this.host.update(changes);
          this.installed = next;
          continue;
        } catch {
          /* the host's bar is not the one we know: built again below */
        }
      }
      try {
        await this.host.build(next);
        this.installed = next;
      } catch (e) {
        // The host logged it; the window keeps its shortcuts.
        this.failed = true;
        this.installed = null;
        console.warn('the menu bar could not be built', e);
      }
    }
  }
}
