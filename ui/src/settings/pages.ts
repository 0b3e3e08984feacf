// The pages of the Settings tab, and which of them this version has.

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

// Pages whose feature this version does not have yet say so, and nothing more.
export const NOT_YET: Readonly<Record<string, string>> = {
};

export function settingsPageBuilt(id: string): boolean {
  return SETTINGS_PAGES.some((p) => p.id === id) && !(id in NOT_YET);
}
