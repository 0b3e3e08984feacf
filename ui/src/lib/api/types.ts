// The shapes of the records that commands and events carry (snake_case keys,
// as the back end writes them). The contract (contract.ts, generated from the
// back end's declarations) names each of them; a name it needs that is missing
// here fails the type check. A record whose shape no screen reads yet is
// `unknown` until its screen is built.

import type { MediaKind, SlideshowKind, SortOrder } from './contract';

export type { MediaKind, SortOrder } from './contract';
export type { ActivitySnapshot } from '../../app/activity';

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
  unsorted: number;
  hidden: number;
  unchecked: number;
  rev: number;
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

export interface ActiveFilters {
  tag: string | null;
  person: number | null;
  camera: string | null;
  utag: string | null;
  missing: string | null;
  share: string | null;
  find: boolean;
}

export interface BuildInfo {
  commit: string;
  modified: boolean;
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

/** One machine tag of the tag list. */
export interface TagCount {
  tag: string;
  count: number;
  category: string;
  category_photos: number;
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

export interface UserTagCount {
  name: string;
  count: number;
}

/** A user tag among chosen photos: whether every one of them carries it. */
export interface TagUse {
  name: string;
  /** How many of the ids asked about carry the tag. */
  on: number;
}

export interface GeoPoint {
  id: number;
  lat: number | null;
  lon: number | null;
}

export interface FacetCounts {
  photos: number;
  videos: number;
  folders: [number, number][];
  tags: [string, number][];
  tag_groups: number[];
  tag_group_names: string[];
  people: [number, number][];
  trips: number[];
  recent: number;
  cameras: [string, string, number][];
  no_location: number;
}

export interface DateRules {
  odd_years: number[];
  before_year: number | null;
  file_when_none: boolean;
  file_when_odd: boolean;
}

export interface DateSummary {
  total: number;
  odd: number;
  none_inside: number;
  from_file: number;
  undated: number;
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

export interface DupStatus {
  done: number;
  total: number;
  groups: number;
  extra_files: number;
  extra_bytes: number;
  hidden: number;
  paused: boolean;
  held: boolean;
}

export interface BurstOut {
  photos: Photo[];
  best: number;
}

export interface DupGroup {
  hash: string;
  photos: Photo[];
  keeper: number;
  synced: number[];
}

export interface FaceTile {
  id: number;
  photo_id: number;
  mtime: number;
  size: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface FaceInfo {
  id: number;
  person_id: number | null;
  person_name: string | null;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A named person proposed for a face or a group. */
export interface PersonSuggestion {
  person_id: number;
  name: string | null;
  score: number;
}

export interface FacePerson {
  id: number;
  name: string | null;
  hidden: boolean;
  confirmed: boolean;
  photos: number;
  faces: number;
  unchecked: number;
  mixed: number | null;
  looks_mixed: boolean;
  samples: number[];
  custom_cover: boolean;
  suggestion: PersonSuggestion | null;
}

export interface UnsortedFace {
  tile: FaceTile;
  suggestion: PersonSuggestion | null;
}

export interface PersonInfo {
  id: number;
  name: string | null;
  count: number;
  face_id: number | null;
}

export interface LiveFilter {
  folder_id: number | null;
  kind: MediaKind | null;
  bounds: Bounds | null;
  since: number | null;
  until: number | null;
  tag: string | null;
  person: number | null;
  camera: string | null;
  utag: string | null;
  label: string | null;
  recent_days: number | null;
  set_name: string | null;
}

export interface Slideshow {
  id: number;
  name: string;
  kind: SlideshowKind;
  filter: LiveFilter | null;
  cap: number;
  seconds: number;
  order: 'shuffle' | 'oldest' | 'newest' | 'arranged';
  transition: 'fade' | 'zoom' | 'cut';
  fit: 'fit' | 'fill';
  caption: boolean;
  screen_saver: boolean;
  daily_desktop: boolean;
  daily_lock: boolean;
  last_used: number;
  count: number;
}

export interface FilterSet {
  id: number;
  name: string;
  filter: LiveFilter;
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

// Records of features whose screens are not built yet: their shapes come
// with those screens.
export type Answer = unknown;
export type BrowseView = unknown;
export type BuiltInfo = unknown;
export type CollageTemplate = unknown;
export type Contact = unknown;
export type DraftArgs = unknown;
export type DraftResult = unknown;
export type FindPlan = unknown;
export type FindPrep = unknown;
export type FindProgress = unknown;
export type FindResult = unknown;
export type FrameSaved = unknown;
export type IndexSummary = unknown;
export type MailAccount = unknown;
export type MailInfo = unknown;
export type MailProgress = unknown;
export type MosaicBuildProgress = unknown;
export type MosaicIndexProgress = unknown;
export type MosaicPreview = unknown;
export type MosaicStatus = unknown;
export type NewContact = unknown;
export type OsStatus = unknown;
export type PersonMatch = unknown;
export type PlaceOption = unknown;
export type ProviderInfo = unknown;
export type Recipe = unknown;
export type Route = unknown;
export type SaveArgs = unknown;
export type SaveChoice = unknown;
export type SaverShow = unknown;
export type ScreenInfo = unknown;
export type SendEmailRequest = unknown;
export type SourceArg = unknown;
export type Trip = unknown;

// ---- e-mail and the cloud drive ----

/** What the e-mail tool is told of a set of items. */
export interface EmailInfo {
  count: number;
  photos: number;
  videos: number;
  total_bytes: number;
  largest_bytes: number;
  subject: string;
}

/** How many drafts the mail program was asked to open. */
export interface EmailResult {
  route: string;
  emails: number;
}

/** The OneDrive account summary (bytes). */
export interface GraphAccount {
  name: string;
  email: string;
  used: number;
  total: number;
  shared_items: number;
  shared_bytes: number;
}

/** The code to type at the sign-in address. */
export interface OnedriveCode {
  code: string;
  url: string;
}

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

/** The open import source. */
export interface OpenSource {
  id: number;
  path: string;
  label: string;
  key: string;
  scanning: boolean;
  extracting: boolean;
  /** An extracted zip in the Inbox. */
  inbox: boolean;
  summary: SourceSummary;
}

export interface ZipLook {
  name: string;
  photos: number;
  videos: number;
  other: number;
  archives: number;
  encrypted: number;
  unsafe_names: number;
  too_big: number;
  bytes: number;
  free: number;
  fits: boolean;
}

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

/** The export's options as the back end reads them. */
export interface OptionsDto {
  size: 'original' | 'smaller';
  to_jpg: boolean;
  names: 'keep' | 'date-first';
  layout: 'year-date' | 'year-month' | 'vexlo' | 'flat';
  include_private: boolean;
  include_hidden: boolean;
  list_file: boolean;
}

/** Where an export goes: a new folder or one zip file. */
export interface ToDto {
  kind: 'folder' | 'zip';
  path: string;
}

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

export interface ExportProgress {
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
  current: string;
}

export interface ExportReport {
  exported: number;
  bytes: number;
  problems: string[];
  skipped: number;
  stopped: boolean;
  failed: string | null;
  output: string;
}

export interface ExportDone {
  error: string | null;
  report: ExportReport | null;
}

/** One run of the copy into the sync folder. */
export interface SyncReport {
  at: number;
  copied: number;
  already: number;
  failed: number;
  paused: string | null;
  problems: string[];
  seconds: number;
  bytes: number;
}

/** The report of the run that ended; null when the run failed before it had one. */
export type MasterCopyDone = SyncReport | null;

export interface CopierStatus {
  pending: number;
  copied: number;
  running: boolean;
  last: SyncReport | null;
}
