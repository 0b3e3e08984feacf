// Records the page reads from replies and event payloads (snake_case keys,
// as the back end writes them).

export type MediaKind = 'photo' | 'video';
export type SortOrder = 'newest' | 'oldest';

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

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

export interface Photo {
  id: number;
  folder_id: number;
  path: string;
  size: number;
  mtime: number;
  width: number | null;
  height: number | null;
  taken_at: number | null;
  camera: string | null;
  gps_lat: number | null;
  gps_lon: number | null;
  kind: MediaKind;
  duration_ms: number | null;
  missing: boolean;
}

export interface Folder {
  id: number;
  path: string;
}

export interface FolderInfo {
  id: number;
  path: string;
  count: number;
  feeds_master: boolean;
}

export interface FolderState {
  id: number;
  state: string;
}

export interface DayGroup {
  day: string | null;
  count: number;
  first_index: number;
}

export interface ScanStart {
  folder_ids: number[];
  queued: boolean;
}

export interface ScanDone {
  folders: number;
  found: number;
}

export interface ScanErrorEvent {
  folder_id: number | null;
  message: string;
}

export interface LatestItem {
  id: number;
  mtime: number;
  size: number;
  name: string;
  folder: string;
  kind: MediaKind;
}

export interface FolderSuggestion {
  path: string;
  name: string;
  kind: string;
  ticked: boolean;
  note: string | null;
  included_in: string | null;
}

export interface SuggestionCount {
  path: string;
  n: number;
  capped: boolean;
}

export interface LoadProgress {
  photos: number;
  pending: number;
  pending_videos: number;
  shown: number;
  tagged: number;
  scanned: number;
  faces: number;
  hashed: number;
  duplicates: number;
}

export interface UndoState {
  undo: string | null;
  redo: string | null;
}

export interface UndoEvent {
  what: string;
  label: string | null;
  note: string | null;
  tables: string[];
  state: UndoState;
}

export interface AnalysisOptions {
  tags: boolean;
  faces: boolean;
}

export interface FaceOverview {
  groups: number;
  people: number;
  [key: string]: unknown;
}

export interface Place {
  landmark?: string | null;
  locality?: string | null;
  [key: string]: unknown;
}

export interface NoticePayload {
  key: string;
  kind: 'problem' | 'alert' | 'status';
  text: string;
}
