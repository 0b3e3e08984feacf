// The pages of the Settings tab, in the order of its list.

export interface SettingsPageInfo {
  id: string;
  label: string;
}

export const SETTINGS_PAGES: readonly SettingsPageInfo[] = [
  { id: 'folders', label: 'Photo folders' },
  { id: 'viewing', label: 'Viewing' },
  { id: 'browsing', label: 'Browsing' },
  { id: 'trips', label: 'Trips' },
  { id: 'analysis', label: 'Picture analysis' },
  { id: 'email', label: 'Email' },
  { id: 'onedrive', label: 'OneDrive' },
  { id: 'ask', label: 'Ask Vexlo' },
  { id: 'about', label: 'About' },
];

/** Listed last, and only in debug builds. */
export const DEVELOPER_PAGE: SettingsPageInfo = { id: 'developer', label: 'Developer' };

export function settingsPages(debug: boolean): readonly SettingsPageInfo[] {
  return debug ? [...SETTINGS_PAGES, DEVELOPER_PAGE] : SETTINGS_PAGES;
}

/** A page other parts of the window may open. */
export function settingsPageBuilt(id: string): boolean {
  return SETTINGS_PAGES.some((p) => p.id === id);
}
