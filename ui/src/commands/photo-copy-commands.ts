// Copying photos and showing them in their folder, from the photo menu of
// Browse and from the reduced menu of a photo inside a tool.

import type { CommandRegistry } from './registry';
import { targets, type MenuTarget } from './photo-commands';

export type CopyForm = 'photo' | 'image' | 'paths';

export interface PhotoCopyActions {
  copy(ids: number[], form: CopyForm): Promise<unknown>;
  showInFolder(id: number): Promise<unknown>;
}

export function registerPhotoCopyCommands(r: CommandRegistry, a: PhotoCopyActions): () => void {
  const places = [{ context: 'photo', group: 3 }, { context: 'tool-photo', group: 2 }];
  const offs = [
    r.register<MenuTarget>({ id: 'photo.copy', label: 'Copy', places, run: (c) => a.copy(targets(c).ids, 'photo') }),
    r.register<MenuTarget>({
      id: 'photo.copyImage', label: 'Copy image', places,
      // A video has no picture to copy.
      visible: (c) => targets(c).ids.length === 1 && targets(c).kind === 'photo', run: (c) => a.copy(targets(c).ids, 'image'),
    }),
    r.register<MenuTarget>({ id: 'photo.copyPath', label: 'Copy path', places, run: (c) => a.copy(targets(c).ids, 'paths') }),
    r.register<MenuTarget>({
      id: 'photo.showInFolder', label: 'Show in folder', places,
      visible: (c) => targets(c).ids.length === 1, run: (c) => a.showInFolder(targets(c).ids[0]),
    }),
  ];
  return () => offs.forEach((off) => off());
}
