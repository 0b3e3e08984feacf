// The shapes of the records that commands and events carry (snake_case keys,
// as the back end writes them). Written by vexlo-contract from the back end's
// record declarations (VEXLO_RECORD beside each struct): do not edit. After
// changing a declaration run
//   cmake --build build --target ui-contract
// (the test app.ui_contract fails while this file is out of date). The
// records not declared yet are written by hand in records-by-hand.ts.

export * from './records-by-hand';

// Enumerations travel as their words.
export type FaceOrder = 'best' | 'doubtful' | 'unchecked';
export type FaceView = 'groups' | 'people' | 'hidden';
export type MailSecurity = 'starttls' | 'ssl';
export type MediaKind = 'photo' | 'video';
export type NoticeKind = 'problem' | 'alert' | 'status';
export type RunState = 'running' | 'waiting' | 'paused' | 'error' | 'done';
export type SizeChoice = 'small' | 'medium' | 'original';
export type SlideshowKind = 'fixed' | 'live';
export type SortOrder = 'newest' | 'oldest';
export type TaskKind = 'scan' | 'read' | 'thumbnails' | 'auto_tags' | 'faces' | 'analysing' | 'face_groups' | 'duplicates' | 'copy_to_master' | 'models' | 'face_models' | 'cloud_wait' | 'email' | 'export';

export interface ActiveFilters {
  tag: string | null;
  person: number | null;
  camera: string | null;
  utag: string | null;
  missing: string | null;
  share: string | null;
  find: boolean;
}

export interface ActivitySnapshot {
  tasks: TaskSnapshot[];
  finished: TaskSnapshot[];
  eta_secs: number | null;
  now_ms: number;
}

export interface AnalysisOptions {
  tags: boolean;
  faces: boolean;
}

export interface AnalysisStatus {
  models: string;
  model_done: number;
  model_total: number;
  done: number;
  total: number;
  paused: boolean;
  error: string | null;
  offline: boolean;
}

export interface Answer {
  status: number;
  body: string;
}

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

export interface BrowseView {
  folderId?: number | null;
  kind?: MediaKind | null;
  bounds?: Bounds | null;
  since?: number | null;
  until?: number | null;
  label?: string | null;
  recentDays?: number | null;
}

export interface BuildInfo {
  commit: string;
  modified: boolean;
}

export interface BuiltInfo {
  key: string;
  width: number;
  height: number;
  dpi: number;
  levels: number;
  built_at: number;
  cols: number;
  rows: number;
}

export interface BurstOut {
  photos: Photo[];
  best: number;
}

export interface CellFrac {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface CloudFile {
  source: string;
  online_only: boolean;
  problem: string | null;
}

export interface CollageTemplate {
  id: string;
  label: string;
  cells: CellFrac[];
}

export interface Contact {
  id: number;
  nickname: string;
  name: string | null;
  email: string;
}

export interface CopierStatus {
  pending: number;
  copied: number;
  running: boolean;
  last: SyncReport | null;
}

export interface Crop {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface CurrentItem {
  name: string;
  bytes: number;
  secs: number;
  source: string;
  step: [number, number] | null;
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

export interface DayGroup {
  day: string | null;
  count: number;
  first_index: number;
}

export interface DraftArgs {
  source: SourceArg;
  target: number;
  focus_x: number;
  focus_y: number;
  zoom: number;
  paper_w_mm: number;
  paper_h_mm: number;
  dpi: number;
  tile_mm: number;
  gap: number;
  blend: number;
}

export interface DraftResult {
  jpeg_base64: string;
  cols: number;
  rows: number;
  tiles: number;
  photos: number;
  skipped: number;
  gap_used: number;
  key: string;
}

export interface DupGroup {
  hash: string;
  photos: Photo[];
  keeper: number;
  synced: number[];
}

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

export interface EmailInfo {
  count: number;
  photos: number;
  videos: number;
  total_bytes: number;
  largest_bytes: number;
  subject: string;
}

export interface EmailResult {
  route: string;
  emails: number;
}

export interface Estimate {
  items: number;
  bytes: number;
  left_out: LeftOut;
  private_in_set: number;
  hidden_in_set: number;
  heic_in_set: number;
  free_bytes: number | null;
  dest_exists: boolean;
}

export interface ExportDone {
  error: string | null;
  report: ExportReport;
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

export interface ExtractReport {
  extracted: number;
  bytes: number;
  failed: number;
  problems: string[];
  stopped: boolean;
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

export interface FaceOverview {
  groups: number;
  people: number;
  unsorted: number;
  hidden: number;
  unchecked: number;
  rev: number;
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

export interface FilterSet {
  id: number;
  name: string;
  filter: LiveFilter;
}

export interface FindPlan {
  from?: number | null;
  to?: number | null;
  people: number[];
  places: string[];
  contents?: string | null;
}

export interface FindPrep {
  narrowed: number;
  pictures: number;
  secs_per_picture: number;
}

export interface FindProgress {
  done: number;
  total: number;
}

export interface FindResult {
  narrowed: number;
  looked_at: number;
  shown: number;
  unchecked: number;
  left_out: number;
  stopped: boolean;
  run: number;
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

export interface FolderSuggestion {
  path: string;
  name: string;
  kind: 'known' | 'further';
  ticked: boolean;
  note: string | null;
  included_in: string | null;
}

export interface FrameArg {
  photo_id: number;
  x: number;
  y: number;
  w: number;
  h: number;
  focus_x: number;
  focus_y: number;
  zoom: number;
}

export interface GeoPoint {
  id: number;
  lat: number;
  lon: number;
}

export interface GraphAccount {
  name: string;
  email: string;
  used: number;
  total: number;
  shared_items: number;
  shared_bytes: number;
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

export interface IndexSummary {
  candidates: number;
  skipped: number;
}

export interface KeepProgress {
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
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

export interface LatestItem {
  id: number;
  mtime: number;
  size: number;
  name: string;
  folder: string;
  kind: MediaKind;
}

export interface LeftOut {
  private: number;
  hidden: number;
  extra_copies: number;
  missing: number;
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

export interface LoadProgress {
  photos: number;
  shown: number;
  hashed: number;
  tagged: number;
  scanned: number;
  faces: number;
  duplicates: number;
  pending: number;
  pending_videos: number;
}

export interface LocationCounts {
  without: number;
  undated: number;
  total: number;
}

export interface MailAccount {
  display_name: string | null;
  email: string;
  provider: string;
  host: string;
  port: number;
  security: MailSecurity;
  limit_mb: number;
}

export interface MailInfo {
  account: MailAccount | null;
  has_password: boolean;
}

export interface MailProgress {
  done: number;
  total: number;
}

export interface MapPin {
  count: number;
  lat: number;
  lon: number;
  id: number | null;
  box: Bounds;
  stacked: boolean;
}

export interface MapPins {
  count: number;
  box: Bounds | null;
  inView: boolean;
  pins: MapPin[];
}

export interface MosaicPreview {
  jpeg_base64: string;
}

export interface MosaicProgress {
  done: number;
  total: number;
}

export interface MosaicStatus {
  phase: string;
  done: number;
  total: number;
}

export interface NewContact {
  id?: number | null;
  nickname: string;
  name?: string | null;
  email: string;
}

export interface NoticeKey {
  key: string;
}

export interface NoticePayload {
  key: string;
  kind: NoticeKind;
  text: string;
}

export interface OnedriveCode {
  code: string;
  url: string;
}

export interface OpenSource {
  id: number;
  path: string;
  label: string;
  key: string;
  scanning: boolean;
  extracting: boolean;
  inbox: boolean;
  summary: SourceSummary;
}

export interface OptionsDto {
  size: string;
  to_jpg: boolean;
  names: string;
  layout: string;
  include_private: boolean;
  include_hidden: boolean;
  list_file: boolean;
}

export interface OsPart {
  ours: boolean;
  original: string | null;
}

export interface OsStatus {
  desktop: OsPart;
  lock: OsPart;
  saver: OsPart;
  scheduled: boolean;
  supported: boolean;
}

export interface PeopleStatus {
  models: string;
  model_done: number;
  model_total: number;
  done: number;
  total: number;
  paused: boolean;
  rev: number;
  error: string | null;
  offline: boolean;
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
  stages: StageReport[];
  memory_mb: number | null;
  private_mb: number | null;
  cpu_percent: number | null;
}

export interface PersonInfo {
  id: number;
  name: string | null;
  count: number;
  face_id: number | null;
}

export interface PersonMatch {
  asked: string;
  options: PersonOption[];
}

export interface PersonOption {
  id: number;
  name: string;
  photos: number;
}

export interface PersonSuggestion {
  person_id: number;
  name: string | null;
  score: number;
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

export interface PhotoTag {
  tag: string;
  score: number;
}

export interface Place {
  landmark: string | null;
  locality: string | null;
}

export interface PlaceOption {
  key: string;
  name: string;
  label: string;
  kind: string;
  photos: number;
}

export interface ProviderInfo {
  id: string;
  label: string;
  host: string;
  port: number;
  security: MailSecurity;
  limit_mb: number;
  hint: string;
}

export interface Recipe {
  v: number;
  turn: number;
  flip: boolean;
  crop: Crop | null;
  brightness: number;
  contrast: number;
  saturation: number;
  warmth: number;
  tint: number;
  mono: boolean;
}

export interface RecipientRef {
  email?: string | null;
  contact_id?: number | null;
}

export interface Removable {
  path: string;
  label: string;
  key: string;
  card: boolean;
}

export interface Route {
  stops: Stop[];
  path: number[];
}

export interface SaveArgs {
  paper_w_mm: number;
  paper_h_mm: number;
  dpi: number;
  background: string;
  corner_mm: number;
  border_mm: number;
  border_colour: string;
  shadow: boolean;
  frames: FrameArg[];
}

export interface SaveChoice {
  dir?: string | null;
  name: string;
  format: string;
  quality: number;
  today?: string | null;
  tag: string;
  library: boolean;
  show: boolean;
}

export interface SavedFrame {
  id: number;
  name: string;
}

export interface SaverShow {
  show: Slideshow;
  photos: Photo[];
}

export interface ScanDone {
  folders: number;
  found: number;
}

export interface ScanErrorEvent {
  folder_id: number;
  message: string;
}

export interface ScanProgress {
  folder_id: number;
  seen: number;
  indexed: number;
  to_index: number;
  latest: LatestItem | null;
  place: string;
}

export interface ScanStart {
  folder_ids: number[];
  queued: boolean;
}

export interface ScreenInfo {
  width: number;
  height: number;
  primary: boolean;
  current: boolean;
}

export interface SendEmailRequest {
  indexes: number[];
  order?: SortOrder | null;
  folder_id?: number | null;
  kind?: MediaKind | null;
  bounds?: Bounds | null;
  max_id?: number | null;
  since?: number | null;
  until?: number | null;
  search?: boolean | null;
  to: RecipientRef[];
  subject: string;
  message: string;
  size: SizeChoice;
  ids?: number[] | null;
}

export interface ShareCounts {
  unsynced: number;
  private: number;
}

export interface ShareLinkProgress {
  phase: string;
  file: string;
  done: number;
  total: number;
  mbps: number;
}

export interface ShowFrame {
  id: number;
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

export interface SourceArg {
  which: string;
  tag?: string | null;
  order?: SortOrder | null;
  folder_id?: number | null;
  kind?: MediaKind | null;
  bounds?: Bounds | null;
  max_id?: number | null;
  since?: number | null;
  until?: number | null;
  search?: boolean | null;
}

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

export interface StageReport {
  name: string;
  count: number;
  mean_ms: number;
  max_ms: number;
  total_secs: number;
  from_secs: number;
  to_secs: number;
  avg_threads: number;
}

export interface Stop {
  lat: number;
  lon: number;
  first: string;
  last: string;
  days: number;
  items: number;
}

export interface SuggestionCount {
  path: string;
  n: number;
  capped: boolean;
}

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

export interface TagCount {
  tag: string;
  count: number;
  category: string;
  category_photos: number;
}

export interface TagUse {
  name: string;
  on: number;
}

export interface TaskSnapshot {
  kind: TaskKind;
  state: RunState;
  done: number;
  total: number | null;
  bytes_done: number;
  bytes_total: number | null;
  per_sec: number | null;
  bytes_per_sec: number | null;
  eta_secs: number | null;
  started_ms: number;
  finished_ms: number | null;
  waiting_secs: number | null;
  note: string | null;
  current: CurrentItem | null;
  items: CurrentItem[];
  place: string | null;
}

export interface ToDto {
  kind: string;
  path: string;
}

export interface Trip {
  start: string;
  end: string;
  since: number;
  until: number;
  nights: number;
  days: number;
  photos: number;
  videos: number;
  name: string | null;
}

export interface UndoEvent {
  what: string;
  label: string;
  note: boolean;
  tables: string[];
  state: UndoState;
}

export interface UndoState {
  undo: string | null;
  redo: string | null;
}

export interface UnsortedFace {
  tile: FaceTile;
  suggestion: PersonSuggestion | null;
}

export interface UserTagCount {
  name: string;
  count: number;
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
