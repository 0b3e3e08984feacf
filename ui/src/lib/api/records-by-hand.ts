// The shapes of the records not yet declared in the back end (VEXLO_RECORD),
// written by hand: types.ts, generated from the declarations, re-exports them.
// A record moves out of here when its declaration lands.

import type {
  Bounds,
  MediaKind,
  SortOrder,
  SourceSummary,
  SyncReport,
} from './types';

export type { ActivitySnapshot } from '../../app/activity';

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

export interface SuggestionCount {
  path: string;
  n: number;
  capped: boolean;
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

export interface NoticePayload {
  key: string;
  kind: 'problem' | 'alert' | 'status';
  text: string;
}

/** The cloud drive a file lies in, and whether only a placeholder of it is here. */
export interface CloudFile {
  source: string;
  online_only: boolean;
  problem: string | null;
}

export interface Removable {
  path: string;
  label: string;
  key: string;
  card: boolean;
}

export interface ScanProgress {
  folder_id: number;
  seen: number;
  indexed: number;
  to_index: number;
  latest: LatestItem | null;
  place: string;
}

export interface PerfReport {
  level: number;
  level_name: string;
  workers: number;
  max_workers: number;
  cores: number;
  photos_done: number;
  photos_per_sec: number | null;
  average_per_sec: number | null;
  stages: {
    name: string;
    count: number;
    mean_ms: number | null;
    max_ms: number | null;
    total_secs: number | null;
    from_secs: number | null;
    to_secs: number | null;
    avg_threads: number | null;
  }[];
  memory_mb: number | null;
  private_mb: number | null;
  cpu_percent: number | null;
}

export interface NoticeKey {
  key: string;
}

export interface ShowFrame {
  id: number;
}

/** The library photo made from a video frame. */
export interface SavedFrame {
  id: number;
  [key: string]: unknown;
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

// ---- import sources ----

export interface KeepReport {
  batch: number;
  copied: number;
  already: number;
  failed: number;
  problems: string[];
  bytes: number;
  stopped: boolean;
}

export interface ExtractReport {
  extracted: number;
  bytes: number;
  failed: number;
  problems: string[];
  stopped: boolean;
}

export interface ImportScan {
  source: number;
  seen: number;
  indexed: number;
  to_index: number;
}

export interface ImportScanDone {
  source: number;
  error: string | null;
  summary: SourceSummary | null;
}

export interface ImportProgress {
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
}

export interface ImportDone {
  source: number;
  error: string | null;
  report: KeepReport | null;
}

export interface ImportExtract {
  source: number;
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
  photos: number;
  videos: number;
}

export interface ImportExtractDone {
  source: number;
  error: string | null;
  report: ExtractReport | null;
}

// ---- export and the sync folder ----

export interface ExportProgress {
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
  current: string;
}

/** The report of the run that ended; null when the run failed before it had one. */
export type MasterCopyDone = SyncReport | null;

