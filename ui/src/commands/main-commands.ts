// The main window's commands: File, Edit, View, Go and Help, with their
// shortcuts. Each reads the window's state through `MainActions`.

import type { CommandRegistry } from './registry';
import { isTextField } from './shortcuts';

export interface MainActions {
  mac: boolean;
  scanning(): boolean;
  addFolders(): void;
  rescan(): Promise<void>;
  /** A sync folder is set, so there is something to sync into. */
  syncFolderSet(): boolean;
  syncNow(): Promise<void>;
  /** Some filter is shown, so there is something to save. */
  canSaveFilterSet(): boolean;
  saveFilterSet(): void;
  pauseLabel(): string;
  canPause(): boolean;
  togglePause(): Promise<void>;
  openDataFolder(): Promise<unknown>;
  closeWindow(): void;
  undoLabel(): string | null;
  redoLabel(): string | null;
  undo(): Promise<void>;
  redo(): Promise<void>;
  /** The photo ids to copy: the picks when any, else the current photo. */
  copyIds(): number[];
  /** Copying needs a clipboard the back end offers. */
  canCopy: boolean;
  copyImageAllowed(): boolean;
  copy(form: 'photo' | 'image' | 'paths'): Promise<unknown>;
  canPickAll(): boolean;
  pickAll(): Promise<void>;
  picked(): number;
  clearPicks(): Promise<void>;
  viewerMode(): 'window' | 'popout';
  setViewerMode(mode: 'window' | 'popout'): void;
  showHidden(): boolean;
  setShowHidden(on: boolean): Promise<void>;
  openProcessing(): void;
  toggleFullScreen(): Promise<unknown>;
  tabs(): { id: string; label: string }[];
  switchTab(id: string): void;
  /** Opens Settings at a page, where the window has Settings. */
  openSettings?: (page: string | null) => void;
  toggleAsk?: () => void;
}

/** The element with the focus, when it takes typed text. */
function textFocus(): boolean {
  return typeof document !== 'undefined' && isTextField(document.activeElement);
}

export function registerMainCommands(r: CommandRegistry, a: MainActions): () => void {
  const offs: Array<() => void> = [];
  const add: typeof r.register = (c) => {
    const off = r.register(c);
    offs.push(off);
    return off;
  };
  add({ id: 'file.addFolders', label: 'Add folder…', places: [{ menu: 'File', group: 1 }], shortcut: 'CmdOrCtrl+O', run: () => a.addFolders() });
  add({
    id: 'file.rescan', label: 'Rescan folders', places: [{ menu: 'File', group: 1 }],
    run: () => (a.scanning() ? undefined : a.rescan()),
  });
  add({
    id: 'file.syncNow', label: 'Sync now', places: [{ menu: 'File', group: 1 }],
    enabled: () => a.syncFolderSet(), run: () => a.syncNow(),
  });
  add({
    id: 'file.saveFilterSet', label: 'Save filter set…', places: [{ menu: 'File', group: 2 }],
    enabled: () => a.canSaveFilterSet(), run: () => a.saveFilterSet(),
  });
  add({
    id: 'file.pause', label: () => a.pauseLabel(), places: [{ menu: 'File', group: 3 }],
    enabled: () => a.canPause(), run: () => a.togglePause(),
  });
  add({ id: 'file.openDataFolder', label: 'Open data folder', places: [{ menu: 'File', group: 4 }], run: () => a.openDataFolder() });
  const settings = a.openSettings;
  if (settings) {
    add({ id: 'file.settings', label: 'Settings…', places: [{ menu: 'File', group: 4 }], shortcut: 'CmdOrCtrl+,', run: () => settings(null) });
    add({ id: 'help.about', label: 'About Vexlo and licences', places: [{ menu: 'Help', group: 2 }], run: () => settings('about') });
  }
  const toggleAsk = a.toggleAsk;
  if (toggleAsk) add({ id: 'help.ask', label: 'Ask Vexlo', places: [{ menu: 'Help', group: 1 }], shortcut: 'F1', run: () => toggleAsk() });
  add({
    id: 'file.exit', label: 'Exit', places: [{ menu: 'File', group: 5 }], visible: () => !a.mac, run: () => a.closeWindow(),
  });

  add({
    id: 'edit.undo', places: [{ menu: 'Edit', group: 0 }], shortcut: 'CmdOrCtrl+Z',
    label: () => (textFocus() || !a.undoLabel() ? 'Undo' : `Undo ${a.undoLabel()}`),
    enabled: () => textFocus() || a.undoLabel() !== null,
    run: () => (textFocus() ? void document.execCommand('undo') : a.undo()),
  });
  add({
    id: 'edit.redo', places: [{ menu: 'Edit', group: 0 }], shortcut: a.mac ? 'CmdOrCtrl+Shift+Z' : 'CmdOrCtrl+Y',
    label: () => (textFocus() || !a.redoLabel() ? 'Redo' : `Redo ${a.redoLabel()}`),
    enabled: () => textFocus() || a.redoLabel() !== null,
    run: () => (textFocus() ? void document.execCommand('redo') : a.redo()),
  });
  if (!a.mac) {
    add({
      id: 'edit.redoAlt', label: 'Redo', places: [{ context: 'undo', group: 1 }], shortcut: 'CmdOrCtrl+Shift+Z',
      enabled: () => a.redoLabel() !== null, run: () => a.redo(),
    });
  }
  if (a.canCopy) {
    add({
      id: 'edit.copy', label: 'Copy', places: [{ menu: 'Edit', group: 1 }], shortcut: 'CmdOrCtrl+C',
      enabled: () => textFocus() || a.copyIds().length > 0,
      run: () => (textFocus() ? void document.execCommand('copy') : a.copy('photo')),
    });
    add({
      id: 'edit.copyImage', label: 'Copy image', places: [{ menu: 'Edit', group: 1 }],
      enabled: () => a.copyImageAllowed(), run: () => a.copy('image'),
    });
    add({
      id: 'edit.copyPath', label: 'Copy path', places: [{ menu: 'Edit', group: 1 }],
      enabled: () => a.copyIds().length > 0, run: () => a.copy('paths'),
    });
  }
  add({
    id: 'edit.selectAll', label: 'Select all', places: [{ menu: 'Edit', group: 2 }], shortcut: 'CmdOrCtrl+A',
    enabled: () => textFocus() || a.canPickAll(),
    run: () => {
      if (!textFocus()) return a.pickAll();
      const el = document.activeElement as HTMLInputElement | HTMLTextAreaElement | null;
      el?.select?.();
    },
  });
  add({
    id: 'edit.clearPicks', label: 'Clear picks', places: [{ menu: 'Edit', group: 2 }],
    enabled: () => a.picked() > 0, run: () => a.clearPicks(),
  });

  add({
    id: 'view.viewerFull', label: 'Open photos in the full window', places: [{ menu: 'View', group: 1 }],
    checked: () => a.viewerMode() === 'window', run: () => a.setViewerMode('window'),
  });
  add({
    id: 'view.viewerWindow', label: 'Open photos in a separate window', places: [{ menu: 'View', group: 1 }],
    checked: () => a.viewerMode() === 'popout', run: () => a.setViewerMode('popout'),
  });
  add({
    id: 'view.showHidden', label: 'Show hidden photos', places: [{ menu: 'View', group: 2 }],
    checked: () => a.showHidden(), run: () => a.setShowHidden(!a.showHidden()),
  });
  add({ id: 'view.processing', label: 'Show Processing', places: [{ menu: 'View', group: 3 }], run: () => a.openProcessing() });
  add({ id: 'view.fullScreen', label: 'Full screen', places: [{ menu: 'View', group: 4 }], shortcut: 'F11', run: () => a.toggleFullScreen() });

  // One Go entry per possible tab; only the tabs shown are visible.
  const GO = [
    ['browse', 'Browse'], ['faces', 'People'], ['send', 'Send'], ['create', 'Create'],
    ['cleanup', 'Clean up'], ['transfer', 'Import/Export'], ['settings', 'Settings'],
  ] as const;
  GO.forEach(([id]) => {
    add({
      id: `go.${id}`,
      label: () => a.tabs().find((t) => t.id === id)?.label ?? id,
      places: [{ menu: 'Go', group: 1 }],
      shortcut: undefined,
      visible: () => a.tabs().some((t) => t.id === id),
      run: () => a.switchTab(id),
    });
  });
  return () => offs.forEach((off) => off());
}

/** The Go shortcut of a tab: CmdOrCtrl+1 … 9 for the first nine shown tabs. */
export function goShortcut(tabs: readonly { id: string }[], id: string): string | undefined {
  const i = tabs.findIndex((t) => t.id === id);
  return i >= 0 && i < 9 ? `CmdOrCtrl+${i + 1}` : undefined;
}
