// Where the main window is: the tab shown, the Settings page, the tool asked
// for and the photos it works on, with every move between them. A move
// closes the in-window viewer first.

import { navigationOf, type PlaceId } from '../ask/places';
import { features } from '../lib/features';
import { readPreference, writePreference } from '../lib/prefs';
import { GROUP_LABELS, TOOLS, shownGroups, type ToolGroup } from '../tools/catalogue';
import { ownSourceTool, readToolSources, TOOL_SOURCES_KEY, type Source } from '../tools/working-on';

export interface Tab {
  id: string;
  label: string;
}

export class Navigation {
  tab = $state('browse');
  settingsPage = $state('folders');
  /** The tool a menu, the action bar or the assistant asked for on its tab. */
  askedTool = $state<string | null>(null);
  /** The photos a tool without a source of its own works on. */
  toolSource = $state<Source>('picked');
  /** The People page stays mounted once it has been opened. */
  peopleShown = $state(false);
  readonly toolGroups = shownGroups();
  readonly tabs: Tab[];
  /** The tool group whose page is shown, if any. */
  readonly toolGroup = $derived(this.toolGroups.find((g) => g === this.tab) ?? null);

  constructor(
    private readonly closeViewer: () => void,
    facesOn: () => boolean,
  ) {
    this.tabs = $derived([
      { id: 'browse', label: 'Browse' },
      ...(features.people && facesOn() ? [{ id: 'faces', label: 'People' }] : []),
      ...this.toolGroups.map((g) => ({ id: g, label: GROUP_LABELS[g as Exclude<ToolGroup, 'organize'>] })),
      { id: 'settings', label: 'Settings' },
    ]);
  }

  has(id: string): boolean {
    return this.tabs.some((t) => t.id === id);
  }

  show(id: string): void {
    this.closeViewer();
    this.tab = id;
    if (id === 'faces') this.peopleShown = true;
  }

  /** A tab that went away (People, with faces switched off) gives way to Browse. */
  keepTabShown(): void {
    if (!this.has(this.tab)) this.tab = 'browse';
  }

  openSettings(page?: string): void {
    if (page) this.settingsPage = page;
    this.show('settings');
  }

  openTool(id: string, group: string): void {
    this.askedTool = id;
    this.show(group);
  }

  /**
   * Opens a tool on the picks or the current photo; false when it is not
   * on any tab here. Tools with a source of their own remember it.
   */
  openToolOn(id: string, source: 'picked' | 'current'): boolean {
    const tool = TOOLS.find((t) => t.id === id);
    if (!tool || !this.has(tool.group)) return false;
    const own = ownSourceTool(id);
    if (own) writePreference(TOOL_SOURCES_KEY, { ...readToolSources(readPreference<unknown>(TOOL_SOURCES_KEY, null)), [own]: source });
    else this.toolSource = source;
    this.openTool(id, tool.group);
    return true;
  }

  /** A place the assistant or the help names. */
  goTo(place: PlaceId): void {
    const nav = navigationOf(place);
    if (!nav) return;
    if (nav.kind === 'tab') this.show(nav.tab);
    else if (nav.kind === 'settings') this.openSettings(nav.page);
    else this.openTool(nav.tool, nav.group);
  }
}
