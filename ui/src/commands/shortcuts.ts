// Matching key presses to shortcut texts such as "CmdOrCtrl+Shift+Z".

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function matches(shortcut: string, e: KeyPress, mac: boolean): boolean {
  const parts = shortcut.split('+');
  let key = parts.pop() ?? '';
  if (key === '' && parts.length > 0 && parts[parts.length - 1] === '') {
    parts.pop();
    key = '+';
  }
  const mods = new Set(parts.map((p) => p.toLowerCase()));
  const wantPrimary = mods.has('cmdorctrl') || (mac ? mods.has('cmd') : mods.has('ctrl'));
  const wantOther = mac ? mods.has('ctrl') : mods.has('cmd');
  const primary = mac ? e.metaKey : e.ctrlKey;
  const other = mac ? e.ctrlKey : e.metaKey;
  if (primary !== wantPrimary || other !== wantOther) return false;
  if (e.shiftKey !== mods.has('shift') || e.altKey !== mods.has('alt')) return false;
  return e.key.toLowerCase() === key.toLowerCase();
}

const TEXT_TYPES = new Set([
  'text', 'search', 'email', 'url', 'tel', 'password', 'number', 'date', 'time', 'datetime-local', 'month', 'week', '',
]);

/** Whether the element takes typed text, so Ctrl and Cmd presses belong to it. */
export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return TEXT_TYPES.has((el.getAttribute('type') ?? '').toLowerCase());
  return (el as HTMLElement).isContentEditable === true;
}

/** What a shortcut reads like on this system: "Ctrl+Z", "Cmd+Shift+Z". */
export function shortcutText(shortcut: string, mac: boolean): string {
  return shortcut.replace(/CmdOrCtrl/g, mac ? 'Cmd' : 'Ctrl');
}

import type { CommandRegistry } from './registry';

/**
 * Runs the command a key press on the main window asks for; answers whether
 * one ran. Ctrl and Cmd presses inside a text field are left to the field.
 */
export function dispatchKey(
  e: KeyboardEvent,
  registry: CommandRegistry,
  mac: boolean,
  tabs: readonly { id: string }[],
  onfail: (e: unknown) => void = () => {},
  now: () => number = () => performance.now(),
): boolean {
  const primary = mac ? e.metaKey : e.ctrlKey;
  if ((e.ctrlKey || e.metaKey) && isTextField(e.target as Element | null)) return false;
  if (primary && !e.shiftKey && !e.altKey && /^[1-9]$/.test(e.key)) {
    const tab = tabs[Number(e.key) - 1];
    if (!tab) return false;
    e.preventDefault();
    registry.ranByKey(`go.${tab.id}`, now());
    registry.run(`go.${tab.id}`, null).catch(onfail);
    return true;
  }
  for (const c of registry.all()) {
    if (!c.shortcut || !matches(c.shortcut, e, mac)) continue;
    if (c.visible && !c.visible(null)) continue;
    if (c.enabled && !c.enabled(null)) continue;
    e.preventDefault();
    registry.ranByKey(c.id, now());
    // A failure of the run, thrown or answered, goes where the menus' failures go.
    new Promise((resolve) => resolve(c.run?.(null))).catch(onfail);
    return true;
  }
  return false;
}
