// The shapes of the records not yet declared in the back end (VEXLO_RECORD),
// written by hand: types.ts, generated from the declarations, re-exports them.
// A record moves out of here when its declaration lands.

import type {
  Bounds,
  MediaKind,
  SortOrder,
} from './types';

/** What Browse shows; sent whole to every listing, counting and picking command. */
export interface ViewFilter {
  order: SortOrder;
  folderId: number | null;
  kind: MediaKind | null;
  bounds: Bounds | null;
  maxId: number | null;
  since: number | null;
  until: number | null;
  search: boolean;
}

/** Where the viewer window stands: the item at `index` of `total` in `view`. */
export interface ViewerMoved {
  index: number;
  total: number;
  view: ViewFilter;
}

/** What the viewer window is to show; follow: whether it follows the main window's selection. */
export interface ViewerShow extends ViewerMoved {
  follow: boolean;
}


