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
export type MediaKind = 'photo' | 'video';
export type SlideshowKind = 'fixed' | 'live';
export type SortOrder = 'newest' | 'oldest';

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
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

export interface GeoPoint {
  id: number;
  lat: number;
  lon: number;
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

export interface PersonInfo {
  id: number;
  name: string | null;
  count: number;
  face_id: number | null;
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

export interface TagUse {
  name: string;
  on: number;
}

export interface UnsortedFace {
  tile: FaceTile;
  suggestion: PersonSuggestion | null;
}

export interface UserTagCount {
  name: string;
  count: number;
}
