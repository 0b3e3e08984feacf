// The menu of a saved filter set in the sidebar.

import type { FilterSet } from '../lib/api/types';
import type { CommandRegistry } from './registry';

export interface FilterSetActions {
  /** A live slideshow needs the Create tab. */
  canSlideshow(): boolean;
  slideshow(set: FilterSet): Promise<void>;
  rename(set: FilterSet): void;
  remove(set: FilterSet): Promise<void>;
}

export function registerFilterSetCommands(r: CommandRegistry, a: FilterSetActions): () => void {
  const place = (group: number) => [{ context: 'filter-set', group }];
  const offs = [
    r.register<FilterSet>({
      id: 'set.slideshow', label: 'Use as slideshow…', places: place(1), visible: () => a.canSlideshow(), run: (s) => a.slideshow(s),
    }),
    r.register<FilterSet>({ id: 'set.rename', label: 'Rename…', places: place(1), run: (s) => a.rename(s) }),
    r.register<FilterSet>({ id: 'set.delete', label: 'Delete', places: place(2), run: (s) => a.remove(s) }),
  ];
  return () => offs.forEach((off) => off());
}
