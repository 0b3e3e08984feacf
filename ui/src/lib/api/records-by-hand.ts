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

export interface LocationCounts {
  without: number;
  undated: number;
  total: number;
}

export interface ShareCounts {
  unsynced: number;
  private: number;
}

/** The cloud drive a file lies in, and whether only a placeholder of it is here. */
export interface CloudFile {
  source: string;
  online_only: boolean;
  problem: string | null;
}

/** One machine tag of a photo. */
export interface PhotoTag {
  tag: string;
  score: number;
}

/** What the analysis and the people services report. */
export interface ModelStatus {
  models: string;
  model_done: number;
  model_total: number;
  done: number;
  total: number;
  paused: boolean;
  /** A sentence for the user. */
  error: string | null;
  /** The models wait for a network connection. */
  offline?: boolean;
  [key: string]: unknown;
}
export type AnalysisStatus = ModelStatus;
export type PeopleStatus = ModelStatus;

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

// Records of features whose screens are not built yet: their shapes come
// with those screens.
export type CollageTemplate = unknown;
export type Contact = unknown;
export type FindProgress = unknown;
export type FrameSaved = unknown;
export type MailAccount = unknown;
export type MosaicBuildProgress = unknown;
export type MosaicIndexProgress = unknown;
export type MosaicPreview = unknown;
export type NewContact = unknown;
export type OsStatus = unknown;

// ---- e-mail and the cloud drive ----

/** One step of making a share link. */
export interface ShareLinkProgress {
  phase: 'looking' | 'uploading' | 'linking';
  file: string;
  done: number;
  total: number;
  mbps: number;
}

// ---- import sources ----

export interface SourceSummary {
  photos: number;
  videos: number;
  bytes: number;
  new: number;
  kept_before: number;
  looks_same: number;
  first: number | null;
  last: number | null;
}

// ---- export and the sync folder ----

export interface Estimate {
  items: number;
  bytes: number;
  left_out: { private: number; hidden: number; extra_copies: number; missing: number };
  private_in_set: number;
  hidden_in_set: number;
  heic_in_set: number;
  free_bytes: number | null;
  dest_exists: boolean;
}


