// Every action with a menu entry, a shortcut or a context-menu item is one
// command here; menus and key presses are built from the registry.

export type Place = { menu: MenuName; group: number } | { context: string; group: number };
export type MenuName = 'File' | 'Edit' | 'View' | 'Go' | 'Help';
export const MENUS: readonly MenuName[] = ['File', 'Edit', 'View', 'Go', 'Help'];

export interface Command<C = unknown> {
  id: string;
  label: string | ((ctx: C) => string);
  places: Place[];
  shortcut?: string;
  visible?: (ctx: C) => boolean;
  enabled?: (ctx: C) => boolean;
  checked?: (ctx: C) => boolean;
  danger?: boolean;
  run?: (ctx: C) => unknown;
}

export interface MenuItem {
  id: string;
  label: string;
  shortcut?: string;
  enabled: boolean;
  checked?: boolean;
}

/** Groups of items, in group order; the menus put separators between them. */
export type MenuGroups = MenuItem[][];

function samePlace(a: Place, b: Place): boolean {
  return 'menu' in a ? 'menu' in b && a.menu === b.menu : 'context' in b && a.context === b.context;
}

export class CommandRegistry {
  private commands: Command<any>[] = [];
  private listeners = new Set<() => void>();
  private keyRuns = new Map<string, number>();

  register<C>(cmd: Command<C>): () => void {
    if (this.commands.some((c) => c.id === cmd.id)) throw new Error(`Command ${cmd.id} is already registered`);
    if (cmd.shortcut) {
      const key = cmd.shortcut.toLowerCase();
      const other = this.commands.find(
        (c) => c.shortcut?.toLowerCase() === key && c.places.some((p) => cmd.places.some((q) => samePlace(p, q))),
      );
      if (other) throw new Error(`${cmd.shortcut} is already used by ${other.id}, in the same place as ${cmd.id}`);
    }
    this.commands = [...this.commands, cmd];
    this.changed();
    return () => {
      if (!this.commands.includes(cmd)) return;
      this.commands = this.commands.filter((c) => c !== cmd);
      this.changed();
    };
  }

  get(id: string): Command<any> | undefined {
    return this.commands.find((c) => c.id === id);
  }

  all(): readonly Command<any>[] {
    return this.commands;
  }

  onChange(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /** Tells the listeners that labels or states may have changed. */
  changed(): void {
    for (const fn of this.listeners) fn();
  }

  /** The items of a menu or context, by group; an item that cannot be worked out is left out. */
  items<C>(where: { menu: MenuName } | { context: string }, ctx: C): MenuGroups {
    const groups = new Map<number, { item: MenuItem; danger: boolean }[]>();
    for (const c of this.commands) {
      for (const p of c.places) {
        if ('menu' in where ? !('menu' in p) || p.menu !== where.menu : !('context' in p) || p.context !== where.context) continue;
        try {
          if (c.visible && !c.visible(ctx)) continue;
          const item: MenuItem = {
            id: c.id,
            label: typeof c.label === 'function' ? c.label(ctx) : c.label,
            shortcut: c.shortcut,
            enabled: c.enabled ? c.enabled(ctx) : true,
          };
          if (c.checked) item.checked = c.checked(ctx);
          const list = groups.get(p.group) ?? [];
          list.push({ item, danger: !!c.danger });
          groups.set(p.group, list);
        } catch {
          /* left out */
        }
      }
    }
    return [...groups.entries()]
      .sort((a, b) => a[0] - b[0])
      .map(([, list]) => [...list.filter((x) => !x.danger), ...list.filter((x) => x.danger)].map((x) => x.item))
      .filter((g) => g.length > 0);
  }

  /** Notes that a key press ran the command at `at` (milliseconds), for a menu accelerator that may follow. */
  ranByKey(id: string, at: number): void {
    this.keyRuns.set(id, at);
  }

  /** Whether a key press ran the command less than `ms` before `now`. */
  keyRanWithin(id: string, ms: number, now: number): boolean {
    const at = this.keyRuns.get(id);
    return at !== undefined && now - at >= 0 && now - at < ms;
  }

  /** Runs a command if it is visible and enabled; answers whether it ran. */
  async run<C>(id: string, ctx: C): Promise<boolean> {
    const c = this.get(id);
    if (!c || (c.visible && !c.visible(ctx)) || (c.enabled && !c.enabled(ctx))) return false;
    await c.run?.(ctx);
    return true;
  }
}
