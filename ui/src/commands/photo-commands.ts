// The photo context menu: what a right click on a grid cell offers, acting
// on all picks when the clicked photo is one of several picked.

import type { CommandRegistry } from './registry';

export interface PhotoContext {
  ids: number[];
  /** The position in the shown view, for one item. */
  index: number | null;
  kind: 'photo' | 'video' | 'mixed';
  picked: boolean;
  hidden: boolean;
}

export interface PhotoActions {
  open(index: number): void;
  /** Plays a video in the system's own player. */
  openPlayer(id: number): Promise<unknown>;
  pick(ids: number[]): Promise<void>;
  unpick(ids: number[]): Promise<void>;
  hide(ids: number[]): Promise<void>;
  unhide(ids: number[]): Promise<void>;
  /** Opens a Send tool on the item or the picks, where that tool exists. */
  tool?: (id: 'email' | 'print', ctx: PhotoContext) => void;
}

export function registerPhotoCommands(r: CommandRegistry, a: PhotoActions): () => void {
  const place = (group: number) => [{ context: 'photo', group }];
  const offs = [
    r.register<PhotoContext>({
      id: 'photo.open', label: 'Open', places: place(1),
      visible: (c) => c.ids.length === 1 && c.index !== null, run: (c) => c.index !== null && a.open(c.index),
    }),
    // Also in the reduced menu of a photo inside a tool, after its own "Open".
    r.register<MenuTarget>({
      id: 'photo.openPlayer', label: 'Open in the default player', places: [...place(1), { context: 'tool-photo', group: 1 }],
      visible: (c) => targets(c).ids.length === 1 && targets(c).kind === 'video', run: (c) => a.openPlayer(targets(c).ids[0]),
    }),
    r.register<PhotoContext>({
      id: 'photo.pick', label: (c) => (c.picked ? 'Take off Picked' : 'Pick'), places: place(1),
      run: (c) => (c.picked ? a.unpick(c.ids) : a.pick(c.ids)),
    }),
    r.register<PhotoContext>({
      id: 'photo.hide', label: (c) => (c.hidden ? 'Unhide' : 'Hide'), places: place(5),
      run: (c) => (c.hidden ? a.unhide(c.ids) : a.hide(c.ids)),
    }),
  ];
  if (a.tool) {
    const tool = a.tool;
    offs.push(
      r.register<PhotoContext>({ id: 'photo.email', label: 'Email…', places: place(2), run: (c) => tool('email', c) }),
      r.register<PhotoContext>({ id: 'photo.print', label: 'Print…', places: place(2), run: (c) => tool('print', c) }),
    );
  }
  return () => offs.forEach((off) => off());
}

/** A photo shown inside a tool, which a right click acts on alone. */
export interface ToolPhotoContext<P = { id: number }> {
  photo: P;
}

/** What a photo menu of Browse or of a tool was opened on. */
export type MenuTarget = PhotoContext | ToolPhotoContext<{ id: number; kind: 'photo' | 'video' }>;

/** The items a menu acts on and what kind they are. */
export function targets(c: MenuTarget): { ids: number[]; kind: PhotoContext['kind'] } {
  return 'photo' in c ? { ids: [c.photo.id], kind: c.photo.kind } : { ids: c.ids, kind: c.kind };
}

export interface ToolPhotoActions<P> {
  openLarge(photo: P): void;
}

/** The reduced menu of a photo inside a tool. */
export function registerToolPhotoCommands<P>(r: CommandRegistry, a: ToolPhotoActions<P>): () => void {
  return r.register<ToolPhotoContext<P>>({
    id: 'photo.openLarge', label: 'Open', places: [{ context: 'tool-photo', group: 1 }], run: (c) => a.openLarge(c.photo),
  });
}

/** Which photos a right click acts on: all picks when the photo is one of several picked. */
export function photoTargets(id: number, picks: ReadonlySet<number>): number[] {
  return picks.has(id) && picks.size > 1 ? [...picks] : [id];
}
