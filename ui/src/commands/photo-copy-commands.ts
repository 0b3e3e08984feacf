// Copying photos and showing them in their folder, from the photo menu of
// Browse and from the reduced menu of a photo inside a tool.

import type { CommandRegistry } from './registry';
import type { PhotoContext, ToolPhotoContext } from './photo-commands';

export type CopyForm = 'photo' | 'image' | 'paths';

export interface PhotoCopyActions {
  copy(ids: number[], form: CopyForm): Promise<unknown>;
  showInFolder(id: number): Promise<unknown>;
}

type Either = PhotoContext | ToolPhotoContext<{ id: number; kind: 'photo' | 'video' }>;

/** The items a menu acts on and what kind they are. */
function targets(c: Either): { ids: number[]; kind: PhotoContext['kind'] } {
  return 'photo' in c ? { ids: [c.photo.id], kind: c.photo.kind } : { ids: c.ids, kind: c.kind };
}

export function registerPhotoCopyCommands(r: CommandRegistry, a: PhotoCopyActions): () => void {
  const places = [{ context: 'photo', group: 3 }, { context: 'tool-photo', group: 2 }];
  const offs = [
    r.register<Either>({ id: 'photo.copy', label: 'Copy', places, run: (c) => a.copy(targets(c).ids, 'photo') }),
    r.register<Either>({
      id: 'photo.copyImage', label: 'Copy image', places,
      // A video has no picture to copy.
      visible: (c) => targets(c).ids.length === 1 && targets(c).kind === 'photo', run: (c) => a.copy(targets(c).ids, 'image'),
    }),
    r.register<Either>({ id: 'photo.copyPath', label: 'Copy path', places, run: (c) => a.copy(targets(c).ids, 'paths') }),
    r.register<Either>({
      id: 'photo.showInFolder', label: 'Show in folder', places,
      visible: (c) => targets(c).ids.length === 1, run: (c) => a.showInFolder(targets(c).ids[0]),
    }),
  ];
  return () => offs.forEach((off) => off());
}
