// The action-bar entries the user wants as buttons, shared by Browse and Settings.

import { readPreference, writePreference } from '../lib/prefs';
import { chosenEntries } from './action-bar';

export const actionChoice = $state({ ids: chosenEntries(readPreference<unknown>('actionBar', null)) });

export function chooseActions(ids: string[]): void {
  actionChoice.ids = ids;
  writePreference('actionBar', ids);
}
