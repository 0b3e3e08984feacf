// The IPC contract: every command the back end answers and every event on
// the bus, with their types. Written by vexlo-contract from the back end's
// declarations (app/include/vexlo/app/commands/*.hpp, app/include/vexlo/app/shell/events.hpp):
// do not edit. After changing a declaration run
//   cmake --build build --target ui-contract
// (the test app.ui_contract fails while this file is out of date). The
// records' shapes and the enums' words are in types.ts.

import type {
  ActiveFilters,
  ActivitySnapshot,
  AnalysisOptions,
  AnalysisStatus,
  Answer,
  Bounds,
  BrowseView,
  BuildInfo,
  BuiltInfo,
  BurstOut,
  CloudFile,
  CollageTemplate,
  Contact,
  CopierStatus,
  DateRules,
  DateSummary,
  DayGroup,
  DraftArgs,
  DraftResult,
  DupGroup,
  DupStatus,
  EmailInfo,
  EmailResult,
  Estimate,
  ExportDone,
  ExportProgress,
  FaceInfo,
  FaceOrder,
  FaceOverview,
  FacePerson,
  FaceTile,
  FaceView,
  FacetCounts,
  FilterSet,
  FindPlan,
  FindPrep,
  FindProgress,
  FindResult,
  Folder,
  FolderInfo,
  FolderState,
  FolderSuggestion,
  GeoPoint,
  GraphAccount,
  ImportDone,
  ImportExtract,
  ImportExtractDone,
  ImportProgress,
  ImportScan,
  ImportScanDone,
  IndexSummary,
  LatestItem,
  LoadProgress,
  LocationCounts,
  MailAccount,
  MailInfo,
  MailProgress,
  MapPins,
  MasterCopyDone,
  MediaKind,
  MosaicPreview,
  MosaicProgress,
  MosaicStatus,
  NewContact,
  NoticeKey,
  NoticePayload,
  OnedriveCode,
  OpenSource,
  OptionsDto,
  OsStatus,
  PeopleStatus,
  PerfReport,
  PersonInfo,
  PersonMatch,
  PersonSuggestion,
  Photo,
  PhotoTag,
  Place,
  PlaceOption,
  ProviderInfo,
  Recipe,
  Removable,
  Route,
  SaveArgs,
  SaveChoice,
  SavedFrame,
  SaverShow,
  ScanDone,
  ScanErrorEvent,
  ScanProgress,
  ScanStart,
  ScreenInfo,
  SendEmailRequest,
  ShareCounts,
  ShareLinkProgress,
  ShowFrame,
  Slideshow,
  SlideshowKind,
  SortOrder,
  SourceArg,
  SourceSummary,
  SuggestionCount,
  TagCount,
  TagUse,
  ToDto,
  Trip,
  UndoEvent,
  UndoState,
  UnsortedFace,
  UserTagCount,
  ViewerMoved,
  ViewerShow,
  ZipLook,
} from './types';

// Enumerations travel as their words (types.ts lists them).
export type {
  FaceOrder,
  FaceView,
  MediaKind,
  SlideshowKind,
  SortOrder,
} from './types';

/** Every command, with its argument keys in the order the back end reads them;
 * raw: its body is sent as bytes with headers instead. One per line. */
export const COMMANDS = [
  { name: 'activity_snapshot', args: [] },
  { name: 'build_info', args: [] },
  { name: 'current_notices', args: [] },
  { name: 'data_folder_path', args: [] },
  { name: 'get_effort', args: [] },
  { name: 'is_debug_build', args: [] },
  { name: 'open_data_folder', args: [] },
  { name: 'open_viewer_window', args: [] },
  { name: 'perf_report', args: [] },
  { name: 'perf_reset', args: [] },
  { name: 'quit_app', args: [] },
  { name: 'reset_library', args: [] },
  { name: 'save_poster', args: ['id', 'bytes'] },
  { name: 'saver_hold', args: [] },
  { name: 'set_effort', args: ['level'] },
  { name: 'active_filters', args: [] },
  { name: 'clear_picks', args: [] },
  { name: 'count_photos', args: ['folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'] },
  { name: 'date_summary', args: [] },
  { name: 'facet_counts', args: ['folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'tag', 'person', 'camera', 'utag', 'tripDates', 'tripWindows', 'recentSince', 'missing', 'share'] },
  { name: 'get_date_rules', args: [] },
  { name: 'get_photo', args: ['id'] },
  { name: 'hidden_among', args: ['ids'] },
  { name: 'hidden_count', args: [] },
  { name: 'hide_photos', args: ['ids'] },
  { name: 'kind_counts', args: ['ids'] },
  { name: 'list_day_groups', args: ['order', 'folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'] },
  { name: 'list_filtered_ids', args: ['order', 'folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'] },
  { name: 'list_folder_info', args: [] },
  { name: 'list_geo_points', args: ['folderId', 'kind', 'since', 'until', 'search'] },
  { name: 'list_photos', args: ['offset', 'limit', 'order', 'folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'] },
  { name: 'list_picked', args: [] },
  { name: 'list_picked_ids', args: [] },
  { name: 'list_tagged', args: ['tag'] },
  { name: 'list_tagged_ids', args: ['tag'] },
  { name: 'list_tags', args: [] },
  { name: 'load_progress', args: ['folderIds'] },
  { name: 'location_counts', args: [] },
  { name: 'make_private', args: ['ids'] },
  { name: 'map_pins', args: ['folderId', 'kind', 'since', 'until', 'search', 'zoom', 'area', 'seen', 'centre'] },
  { name: 'max_photo_id', args: [] },
  { name: 'photo_position', args: ['id', 'order', 'folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'] },
  { name: 'photo_share', args: ['id'] },
  { name: 'photos_among', args: ['ids', 'photosOnly', 'limit'] },
  { name: 'photos_at', args: ['indexes', 'order', 'folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'] },
  { name: 'pick_all_matching', args: ['order', 'folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'] },
  { name: 'pick_ids', args: [] },
  { name: 'pick_many', args: ['ids'] },
  { name: 'pick_photo', args: ['id', 'picked'] },
  { name: 'pick_video_count', args: [] },
  { name: 'redo', args: [] },
  { name: 'release_private', args: ['ids'] },
  { name: 'set_camera_filter', args: ['camera'] },
  { name: 'set_date_rules', args: ['rules'] },
  { name: 'set_missing_filter', args: ['kind'] },
  { name: 'set_person_filter', args: ['person'] },
  { name: 'set_share_filter', args: ['kind'] },
  { name: 'set_show_hidden', args: ['on'] },
  { name: 'set_tag_filter', args: ['tag'] },
  { name: 'set_user_tag_filter', args: ['filter'] },
  { name: 'share_counts', args: [] },
  { name: 'tag_photos', args: ['ids', 'tag'] },
  { name: 'tag_usage', args: ['ids'] },
  { name: 'tags_for', args: ['photoId'] },
  { name: 'undo', args: [] },
  { name: 'undo_state', args: [] },
  { name: 'unhide_photos', args: ['ids'] },
  { name: 'unreadable_among', args: ['ids'] },
  { name: 'untag_photos', args: ['ids', 'tag'] },
  { name: 'user_tags', args: [] },
  { name: 'add_folder', args: ['path'] },
  { name: 'add_photos_library', args: [] },
  { name: 'cancel_scan', args: [] },
  { name: 'folder_states', args: [] },
  { name: 'import_available', args: [] },
  { name: 'import_close', args: ['id'] },
  { name: 'import_discard', args: ['id'] },
  { name: 'import_keep', args: ['source', 'which', 'dest', 'layout', 'subfolder', 'tag'] },
  { name: 'import_open', args: ['path', 'label'] },
  { name: 'import_picked_count', args: ['source'] },
  { name: 'import_rescan', args: ['id'] },
  { name: 'import_sources', args: [] },
  { name: 'import_stop', args: [] },
  { name: 'import_summary', args: ['id'] },
  { name: 'import_zip_extract', args: ['path'] },
  { name: 'import_zip_look', args: ['path'] },
  { name: 'list_folders', args: [] },
  { name: 'photos_library_available', args: [] },
  { name: 'read_again', args: ['ids'] },
  { name: 'remove_folder', args: ['id'] },
  { name: 'scan_folders', args: ['paths'] },
  { name: 'set_folder_feeds', args: ['id', 'feeds'] },
  { name: 'set_network_rescan', args: ['minutes'] },
  { name: 'start_scan', args: ['folderId', 'full'] },
  { name: 'suggest_folders', args: [] },
  { name: 'suggest_more', args: [] },
  { name: 'analysis_retry', args: [] },
  { name: 'analysis_set_paused', args: ['paused'] },
  { name: 'analysis_status', args: [] },
  { name: 'get_analysis_options', args: [] },
  { name: 'set_analysis_options', args: ['tags', 'faces'] },
  { name: 'assign_group', args: ['from', 'into'] },
  { name: 'confirm_faces', args: ['faceIds'] },
  { name: 'confirm_person', args: ['id'] },
  { name: 'face_overview', args: [] },
  { name: 'faces_for', args: ['photoId'] },
  { name: 'faces_of_person', args: ['personId', 'offset', 'limit', 'order'] },
  { name: 'hide_person', args: ['id'] },
  { name: 'ignore_faces', args: ['faceIds'] },
  { name: 'ignored_faces', args: ['offset', 'limit'] },
  { name: 'list_face_people', args: ['view'] },
  { name: 'list_people', args: [] },
  { name: 'move_faces', args: ['faceIds', 'personId'] },
  { name: 'new_person_from_faces', args: ['faceIds', 'name'] },
  { name: 'people_status', args: [] },
  { name: 'reject_faces', args: ['faceIds'] },
  { name: 'rename_person', args: ['id', 'name'] },
  { name: 'set_person_cover', args: ['person', 'face'] },
  { name: 'split_group', args: ['id'] },
  { name: 'suggest_for_faces', args: ['faceIds'] },
  { name: 'suggest_for_group', args: ['id'] },
  { name: 'tidy_faces', args: [] },
  { name: 'unhide_person', args: ['id'] },
  { name: 'unignore_faces', args: ['faceIds'] },
  { name: 'unsorted_faces', args: ['offset', 'limit'] },
  { name: 'ask_feedback', args: ['installId', 'body'] },
  { name: 'ask_vexlo', args: ['installId', 'body'] },
  { name: 'find_cancel', args: [] },
  { name: 'find_more', args: ['run', 'count'] },
  { name: 'find_people', args: ['names', 'exact'] },
  { name: 'find_places', args: ['query', 'lang'] },
  { name: 'find_prepare', args: ['plan'] },
  { name: 'find_run', args: ['plan', 'limit'] },
  { name: 'find_show', args: ['run'] },
  { name: 'list_trips', args: ['homeLat', 'homeLon', 'radiusKm', 'minNights'] },
  { name: 'place_for', args: ['lat', 'lon', 'lang', 'background'] },
  { name: 'rename_trip', args: ['since', 'until', 'name'] },
  { name: 'search_photos', args: ['text'] },
  { name: 'suggest_home', args: [] },
  { name: 'trip_route', args: ['since', 'until', 'homeLat', 'homeLon', 'radiusKm', 'stopKm'] },
  { name: 'duplicate_groups', args: ['withSynced'] },
  { name: 'duplicate_status', args: [] },
  { name: 'list_bursts', args: [] },
  { name: 'live_clip', args: ['photoId'] },
  { name: 'remove_duplicates', args: ['ids'] },
  { name: 'set_duplicate_keeper', args: ['id'] },
  { name: 'collage_templates', args: [] },
  { name: 'edit_get', args: ['id'] },
  { name: 'edit_ids', args: ['ids'] },
  { name: 'edit_save_copy', args: ['id', 'recipe', 'choice'] },
  { name: 'edit_set', args: ['id', 'recipe'] },
  { name: 'get_collage', args: [] },
  { name: 'get_mosaic', args: [] },
  { name: 'get_mosaic_built', args: [] },
  { name: 'mosaic_build', args: ['args'] },
  { name: 'mosaic_cancel', args: [] },
  { name: 'mosaic_draft', args: ['args'] },
  { name: 'mosaic_index', args: ['source'] },
  { name: 'mosaic_save', args: ['choice'] },
  { name: 'mosaic_status', args: [] },
  { name: 'save_collage', args: ['args', 'choice'] },
  { name: 'save_folder_known', args: ['dir'] },
  { name: 'save_video_frame', args: [], raw: true },
  { name: 'set_collage', args: ['doc'] },
  { name: 'set_mosaic', args: ['doc'] },
  { name: 'create_slideshow', args: ['name', 'kind', 'ids', 'setId'] },
  { name: 'delete_filter_set', args: ['id'] },
  { name: 'delete_slideshow', args: ['id'] },
  { name: 'duplicate_slideshow', args: ['id', 'name'] },
  { name: 'enter_full_screen', args: ['screen'] },
  { name: 'is_saver_mode', args: [] },
  { name: 'leave_full_screen', args: [] },
  { name: 'list_filter_sets', args: [] },
  { name: 'list_screens', args: [] },
  { name: 'list_slideshows', args: [] },
  { name: 'open_lock_screen_settings', args: [] },
  { name: 'os_revert', args: ['what'] },
  { name: 'os_status', args: [] },
  { name: 'rename_filter_set', args: ['id', 'name'] },
  { name: 'save_filter_set', args: ['name', 'view'] },
  { name: 'save_slideshow', args: ['show'] },
  { name: 'saver_slideshow', args: [] },
  { name: 'set_desktop_picture', args: ['id'] },
  { name: 'set_lock_screen_picture', args: ['id'] },
  { name: 'slideshow_add', args: ['id', 'ids', 'at'] },
  { name: 'slideshow_apply', args: [] },
  { name: 'slideshow_daily_now', args: [] },
  { name: 'slideshow_photos', args: ['id'] },
  { name: 'slideshow_remove', args: ['id', 'ids'] },
  { name: 'slideshow_reorder', args: ['id', 'ids'] },
  { name: 'slideshow_replace', args: ['id', 'ids'] },
  { name: 'touch_slideshow', args: ['id'] },
  { name: 'cloud_state', args: ['id'] },
  { name: 'copy_to_clipboard', args: ['ids', 'form'] },
  { name: 'copy_to_master', args: [] },
  { name: 'delete_contact', args: ['id'] },
  { name: 'delete_mail_account', args: [] },
  { name: 'email_info', args: ['ids', 'lang'] },
  { name: 'email_onedrive_link', args: ['ids', 'subject', 'to', 'body'] },
  { name: 'email_photos', args: ['ids', 'lang', 'mode', 'limitMb', 'subject', 'to', 'body'] },
  { name: 'export_estimate', args: ['ids', 'opts', 'dest'] },
  { name: 'export_result', args: [] },
  { name: 'export_run', args: ['ids', 'opts', 'to'] },
  { name: 'export_show', args: [] },
  { name: 'export_stop', args: [] },
  { name: 'get_mail_account', args: [] },
  { name: 'get_master_folder', args: [] },
  { name: 'get_share_link', args: ['ids'] },
  { name: 'get_sync_subfolder', args: [] },
  { name: 'link_needs_copy', args: ['ids'] },
  { name: 'list_contacts', args: [] },
  { name: 'list_providers', args: [] },
  { name: 'master_copy_status', args: [] },
  { name: 'onedrive_account', args: [] },
  { name: 'onedrive_connect', args: [] },
  { name: 'onedrive_connect_stop', args: [] },
  { name: 'onedrive_connected', args: [] },
  { name: 'onedrive_disconnect', args: [] },
  { name: 'open_in_default_player', args: ['id'] },
  { name: 'open_web_link', args: ['url'] },
  { name: 'print_page', args: [] },
  { name: 'save_contact', args: ['contact'] },
  { name: 'save_mail_account', args: ['account', 'password'] },
  { name: 'send_email', args: ['request'] },
  { name: 'send_test_email', args: [] },
  { name: 'set_master_folder', args: ['path'] },
  { name: 'set_sync_subfolder', args: ['name'] },
  { name: 'share_photos', args: ['ids'] },
  { name: 'show_in_folder', args: ['id'] },
  { name: 'stop_master_copy', args: [] },
  { name: 'stop_share_link', args: [] },
] as const;

export type CommandName = (typeof COMMANDS)[number]['name'];

/** The arguments of each command: a required key must be sent; an optional
 * one may be left out or null. */
export interface CommandArgs {
  activity_snapshot: Record<string, never>;
  build_info: Record<string, never>;
  current_notices: Record<string, never>;
  data_folder_path: Record<string, never>;
  get_effort: Record<string, never>;
  is_debug_build: Record<string, never>;
  open_data_folder: Record<string, never>;
  open_viewer_window: Record<string, never>;
  perf_report: Record<string, never>;
  perf_reset: Record<string, never>;
  quit_app: Record<string, never>;
  reset_library: Record<string, never>;
  save_poster: { id: number; bytes: number[]; };
  saver_hold: Record<string, never>;
  set_effort: { level: number; };
  active_filters: Record<string, never>;
  clear_picks: Record<string, never>;
  count_photos: { folderId?: number | null; kind?: MediaKind | null; bounds?: Bounds | null; maxId?: number | null; since?: number | null; until?: number | null; search?: boolean | null; };
  date_summary: Record<string, never>;
  facet_counts: { folderId?: number | null; kind?: MediaKind | null; bounds?: Bounds | null; maxId?: number | null; since?: number | null; until?: number | null; tag?: string | null; person?: number | null; camera?: string | null; utag?: string | null; tripDates: boolean; tripWindows: [number, number][]; recentSince?: number | null; missing?: string | null; share?: string | null; };
  get_date_rules: Record<string, never>;
  get_photo: { id: number; };
  hidden_among: { ids: number[]; };
  hidden_count: Record<string, never>;
  hide_photos: { ids: number[]; };
  kind_counts: { ids: number[]; };
  list_day_groups: { order?: SortOrder | null; folderId?: number | null; kind?: MediaKind | null; bounds?: Bounds | null; maxId?: number | null; since?: number | null; until?: number | null; search?: boolean | null; };
  list_filtered_ids: { order?: SortOrder | null; folderId?: number | null; kind?: MediaKind | null; bounds?: Bounds | null; maxId?: number | null; since?: number | null; until?: number | null; search?: boolean | null; };
  list_folder_info: Record<string, never>;
  list_geo_points: { folderId?: number | null; kind?: MediaKind | null; since?: number | null; until?: number | null; search?: boolean | null; };
  list_photos: { offset: number; limit: number; order?: SortOrder | null; folderId?: number | null; kind?: MediaKind | null; bounds?: Bounds | null; maxId?: number | null; since?: number | null; until?: number | null; search?: boolean | null; };
  list_picked: Record<string, never>;
  list_picked_ids: Record<string, never>;
  list_tagged: { tag: string; };
  list_tagged_ids: { tag: string; };
  list_tags: Record<string, never>;
  load_progress: { folderIds: number[]; };
  location_counts: Record<string, never>;
  make_private: { ids: number[]; };
  map_pins: { folderId?: number | null; kind?: MediaKind | null; since?: number | null; until?: number | null; search?: boolean | null; zoom: number; area: Bounds; seen: Bounds; centre: number; };
  max_photo_id: Record<string, never>;
  photo_position: { id: number; order?: SortOrder | null; folderId?: number | null; kind?: MediaKind | null; bounds?: Bounds | null; maxId?: number | null; since?: number | null; until?: number | null; search?: boolean | null; };
  photo_share: { id: number; };
  photos_among: { ids: number[]; photosOnly: boolean; limit: number; };
  photos_at: { indexes: number[]; order?: SortOrder | null; folderId?: number | null; kind?: MediaKind | null; bounds?: Bounds | null; maxId?: number | null; since?: number | null; until?: number | null; search?: boolean | null; };
  pick_all_matching: { order?: SortOrder | null; folderId?: number | null; kind?: MediaKind | null; bounds?: Bounds | null; maxId?: number | null; since?: number | null; until?: number | null; search?: boolean | null; };
  pick_ids: Record<string, never>;
  pick_many: { ids: number[]; };
  pick_photo: { id: number; picked: boolean; };
  pick_video_count: Record<string, never>;
  redo: Record<string, never>;
  release_private: { ids: number[]; };
  set_camera_filter: { camera?: string | null; };
  set_date_rules: { rules: DateRules; };
  set_missing_filter: { kind?: string | null; };
  set_person_filter: { person?: number | null; };
  set_share_filter: { kind?: string | null; };
  set_show_hidden: { on: boolean; };
  set_tag_filter: { tag?: string | null; };
  set_user_tag_filter: { filter?: string | null; };
  share_counts: Record<string, never>;
  tag_photos: { ids: number[]; tag: string; };
  tag_usage: { ids: number[]; };
  tags_for: { photoId: number; };
  undo: Record<string, never>;
  undo_state: Record<string, never>;
  unhide_photos: { ids: number[]; };
  unreadable_among: { ids: number[]; };
  untag_photos: { ids: number[]; tag: string; };
  user_tags: Record<string, never>;
  add_folder: { path: string; };
  add_photos_library: Record<string, never>;
  cancel_scan: Record<string, never>;
  folder_states: Record<string, never>;
  import_available: Record<string, never>;
  import_close: { id: number; };
  import_discard: { id: number; };
  import_keep: { source: number; which: string; dest: number; layout: string; subfolder?: string | null; tag?: string | null; };
  import_open: { path: string; label?: string | null; };
  import_picked_count: { source: number; };
  import_rescan: { id: number; };
  import_sources: Record<string, never>;
  import_stop: Record<string, never>;
  import_summary: { id: number; };
  import_zip_extract: { path: string; };
  import_zip_look: { path: string; };
  list_folders: Record<string, never>;
  photos_library_available: Record<string, never>;
  read_again: { ids: number[]; };
  remove_folder: { id: number; };
  scan_folders: { paths: string[]; };
  set_folder_feeds: { id: number; feeds: boolean; };
  set_network_rescan: { minutes?: number | null; };
  start_scan: { folderId?: number | null; full?: boolean | null; };
  suggest_folders: Record<string, never>;
  suggest_more: Record<string, never>;
  analysis_retry: Record<string, never>;
  analysis_set_paused: { paused: boolean; };
  analysis_status: Record<string, never>;
  get_analysis_options: Record<string, never>;
  set_analysis_options: { tags: boolean; faces: boolean; };
  assign_group: { from: number; into: number; };
  confirm_faces: { faceIds: number[]; };
  confirm_person: { id: number; };
  face_overview: Record<string, never>;
  faces_for: { photoId: number; };
  faces_of_person: { personId: number; offset?: number | null; limit?: number | null; order: FaceOrder; };
  hide_person: { id: number; };
  ignore_faces: { faceIds: number[]; };
  ignored_faces: { offset?: number | null; limit?: number | null; };
  list_face_people: { view: FaceView; };
  list_people: Record<string, never>;
  move_faces: { faceIds: number[]; personId: number; };
  new_person_from_faces: { faceIds: number[]; name?: string | null; };
  people_status: Record<string, never>;
  reject_faces: { faceIds: number[]; };
  rename_person: { id: number; name?: string | null; };
  set_person_cover: { person: number; face?: number | null; };
  split_group: { id: number; };
  suggest_for_faces: { faceIds: number[]; };
  suggest_for_group: { id: number; };
  tidy_faces: Record<string, never>;
  unhide_person: { id: number; };
  unignore_faces: { faceIds: number[]; };
  unsorted_faces: { offset?: number | null; limit?: number | null; };
  ask_feedback: { installId: string; body: string; };
  ask_vexlo: { installId: string; body: string; };
  find_cancel: Record<string, never>;
  find_more: { run: number; count: number; };
  find_people: { names: string[]; exact?: boolean | null; };
  find_places: { query: string; lang: string; };
  find_prepare: { plan: FindPlan; };
  find_run: { plan: FindPlan; limit?: number | null; };
  find_show: { run: number; };
  list_trips: { homeLat: number; homeLon: number; radiusKm: number; minNights: number; };
  place_for: { lat: number; lon: number; lang: string; background?: boolean | null; };
  rename_trip: { since: number; until: number; name: string; };
  search_photos: { text: string; };
  suggest_home: Record<string, never>;
  trip_route: { since: number; until: number; homeLat: number; homeLon: number; radiusKm: number; stopKm: number; };
  duplicate_groups: { withSynced?: boolean | null; };
  duplicate_status: Record<string, never>;
  list_bursts: Record<string, never>;
  live_clip: { photoId: number; };
  remove_duplicates: { ids: number[]; };
  set_duplicate_keeper: { id: number; };
  collage_templates: Record<string, never>;
  edit_get: { id: number; };
  edit_ids: { ids: number[]; };
  edit_save_copy: { id: number; recipe: Recipe; choice: SaveChoice; };
  edit_set: { id: number; recipe: Recipe; };
  get_collage: Record<string, never>;
  get_mosaic: Record<string, never>;
  get_mosaic_built: Record<string, never>;
  mosaic_build: { args: DraftArgs; };
  mosaic_cancel: Record<string, never>;
  mosaic_draft: { args: DraftArgs; };
  mosaic_index: { source: SourceArg; };
  mosaic_save: { choice: SaveChoice; };
  mosaic_status: Record<string, never>;
  save_collage: { args: SaveArgs; choice: SaveChoice; };
  save_folder_known: { dir: string; };
  save_video_frame: Record<string, never>;
  set_collage: { doc: string; };
  set_mosaic: { doc: string; };
  create_slideshow: { name: string; kind: SlideshowKind; ids: number[]; setId?: number | null; };
  delete_filter_set: { id: number; };
  delete_slideshow: { id: number; };
  duplicate_slideshow: { id: number; name: string; };
  enter_full_screen: { screen?: number | null; };
  is_saver_mode: Record<string, never>;
  leave_full_screen: Record<string, never>;
  list_filter_sets: Record<string, never>;
  list_screens: Record<string, never>;
  list_slideshows: Record<string, never>;
  open_lock_screen_settings: Record<string, never>;
  os_revert: { what: string; };
  os_status: Record<string, never>;
  rename_filter_set: { id: number; name: string; };
  save_filter_set: { name: string; view?: BrowseView | null; };
  save_slideshow: { show: Slideshow; };
  saver_slideshow: Record<string, never>;
  set_desktop_picture: { id: number; };
  set_lock_screen_picture: { id: number; };
  slideshow_add: { id: number; ids: number[]; at?: number | null; };
  slideshow_apply: Record<string, never>;
  slideshow_daily_now: Record<string, never>;
  slideshow_photos: { id: number; };
  slideshow_remove: { id: number; ids: number[]; };
  slideshow_reorder: { id: number; ids: number[]; };
  slideshow_replace: { id: number; ids: number[]; };
  touch_slideshow: { id: number; };
  cloud_state: { id: number; };
  copy_to_clipboard: { ids: number[]; form: string; };
  copy_to_master: Record<string, never>;
  delete_contact: { id: number; };
  delete_mail_account: Record<string, never>;
  email_info: { ids: number[]; lang: string; };
  email_onedrive_link: { ids: number[]; subject?: string | null; to: string; body: string; };
  email_photos: { ids: number[]; lang: string; mode: string; limitMb: number; subject?: string | null; to: string; body: string; };
  export_estimate: { ids: number[]; opts: OptionsDto; dest?: string | null; };
  export_result: Record<string, never>;
  export_run: { ids: number[]; opts: OptionsDto; to: ToDto; };
  export_show: Record<string, never>;
  export_stop: Record<string, never>;
  get_mail_account: Record<string, never>;
  get_master_folder: Record<string, never>;
  get_share_link: { ids: number[]; };
  get_sync_subfolder: Record<string, never>;
  link_needs_copy: { ids: number[]; };
  list_contacts: Record<string, never>;
  list_providers: Record<string, never>;
  master_copy_status: Record<string, never>;
  onedrive_account: Record<string, never>;
  onedrive_connect: Record<string, never>;
  onedrive_connect_stop: Record<string, never>;
  onedrive_connected: Record<string, never>;
  onedrive_disconnect: Record<string, never>;
  open_in_default_player: { id: number; };
  open_web_link: { url: string; };
  print_page: Record<string, never>;
  save_contact: { contact: NewContact; };
  save_mail_account: { account: MailAccount; password?: string | null; };
  send_email: { request: SendEmailRequest; };
  send_test_email: Record<string, never>;
  set_master_folder: { path?: string | null; };
  set_sync_subfolder: { name: string; };
  share_photos: { ids: number[]; };
  show_in_folder: { id: number; };
  stop_master_copy: Record<string, never>;
  stop_share_link: Record<string, never>;
}

/** The reply of each command (null: none). */
export interface CommandReplies {
  activity_snapshot: ActivitySnapshot;
  build_info: BuildInfo;
  current_notices: NoticePayload[];
  data_folder_path: string;
  get_effort: number;
  is_debug_build: boolean;
  open_data_folder: null;
  open_viewer_window: null;
  perf_report: PerfReport;
  perf_reset: null;
  quit_app: null;
  reset_library: null;
  save_poster: null;
  saver_hold: boolean;
  set_effort: null;
  active_filters: ActiveFilters;
  clear_picks: null;
  count_photos: number;
  date_summary: DateSummary;
  facet_counts: FacetCounts;
  get_date_rules: DateRules;
  get_photo: Photo | null;
  hidden_among: number[];
  hidden_count: number;
  hide_photos: number;
  kind_counts: [number, number];
  list_day_groups: DayGroup[];
  list_filtered_ids: number[];
  list_folder_info: FolderInfo[];
  list_geo_points: GeoPoint[];
  list_photos: Photo[];
  list_picked: Photo[];
  list_picked_ids: number[];
  list_tagged: Photo[];
  list_tagged_ids: number[];
  list_tags: TagCount[];
  load_progress: LoadProgress;
  location_counts: LocationCounts;
  make_private: number;
  map_pins: MapPins;
  max_photo_id: number;
  photo_position: number | null;
  photo_share: number;
  photos_among: Photo[];
  photos_at: Photo[];
  pick_all_matching: number;
  pick_ids: number[];
  pick_many: null;
  pick_photo: null;
  pick_video_count: number;
  redo: null;
  release_private: number;
  set_camera_filter: null;
  set_date_rules: number;
  set_missing_filter: null;
  set_person_filter: null;
  set_share_filter: null;
  set_show_hidden: null;
  set_tag_filter: null;
  set_user_tag_filter: null;
  share_counts: ShareCounts;
  tag_photos: string;
  tag_usage: TagUse[];
  tags_for: PhotoTag[];
  undo: null;
  undo_state: UndoState;
  unhide_photos: number;
  unreadable_among: [number, string][];
  untag_photos: null;
  user_tags: UserTagCount[];
  add_folder: number;
  add_photos_library: number;
  cancel_scan: null;
  folder_states: FolderState[];
  import_available: Removable[];
  import_close: null;
  import_discard: null;
  import_keep: null;
  import_open: number;
  import_picked_count: number;
  import_rescan: null;
  import_sources: OpenSource[];
  import_stop: null;
  import_summary: SourceSummary;
  import_zip_extract: number;
  import_zip_look: ZipLook;
  list_folders: Folder[];
  photos_library_available: boolean;
  read_again: number;
  remove_folder: null;
  scan_folders: ScanStart;
  set_folder_feeds: null;
  set_network_rescan: null;
  start_scan: null;
  suggest_folders: FolderSuggestion[];
  suggest_more: FolderSuggestion[];
  analysis_retry: null;
  analysis_set_paused: null;
  analysis_status: AnalysisStatus;
  get_analysis_options: AnalysisOptions;
  set_analysis_options: null;
  assign_group: null;
  confirm_faces: null;
  confirm_person: null;
  face_overview: FaceOverview;
  faces_for: FaceInfo[];
  faces_of_person: FaceTile[];
  hide_person: null;
  ignore_faces: null;
  ignored_faces: FaceTile[];
  list_face_people: FacePerson[];
  list_people: PersonInfo[];
  move_faces: null;
  new_person_from_faces: number;
  people_status: PeopleStatus;
  reject_faces: null;
  rename_person: number;
  set_person_cover: null;
  split_group: number;
  suggest_for_faces: PersonSuggestion[];
  suggest_for_group: PersonSuggestion[];
  tidy_faces: boolean;
  unhide_person: null;
  unignore_faces: null;
  unsorted_faces: UnsortedFace[];
  ask_feedback: Answer;
  ask_vexlo: Answer;
  find_cancel: null;
  find_more: number;
  find_people: PersonMatch[];
  find_places: PlaceOption[];
  find_prepare: FindPrep;
  find_run: FindResult;
  find_show: number;
  list_trips: Trip[];
  place_for: Place | null;
  rename_trip: null;
  search_photos: number;
  suggest_home: [number, number] | null;
  trip_route: Route;
  duplicate_groups: DupGroup[];
  duplicate_status: DupStatus;
  list_bursts: BurstOut[];
  live_clip: Photo | null;
  remove_duplicates: number[];
  set_duplicate_keeper: null;
  collage_templates: CollageTemplate[];
  edit_get: Recipe | null;
  edit_ids: number[];
  edit_save_copy: string;
  edit_set: null;
  get_collage: string | null;
  get_mosaic: string | null;
  get_mosaic_built: BuiltInfo | null;
  mosaic_build: BuiltInfo;
  mosaic_cancel: null;
  mosaic_draft: DraftResult;
  mosaic_index: IndexSummary;
  mosaic_save: string;
  mosaic_status: MosaicStatus;
  save_collage: string;
  save_folder_known: boolean;
  save_video_frame: SavedFrame;
  set_collage: null;
  set_mosaic: null;
  create_slideshow: Slideshow;
  delete_filter_set: null;
  delete_slideshow: null;
  duplicate_slideshow: Slideshow;
  enter_full_screen: null;
  is_saver_mode: boolean;
  leave_full_screen: null;
  list_filter_sets: FilterSet[];
  list_screens: ScreenInfo[];
  list_slideshows: Slideshow[];
  open_lock_screen_settings: null;
  os_revert: string[];
  os_status: OsStatus;
  rename_filter_set: FilterSet;
  save_filter_set: FilterSet;
  save_slideshow: null;
  saver_slideshow: SaverShow | null;
  set_desktop_picture: null;
  set_lock_screen_picture: null;
  slideshow_add: null;
  slideshow_apply: string[];
  slideshow_daily_now: string[];
  slideshow_photos: Photo[];
  slideshow_remove: null;
  slideshow_reorder: null;
  slideshow_replace: null;
  touch_slideshow: null;
  cloud_state: CloudFile | null;
  copy_to_clipboard: null;
  copy_to_master: null;
  delete_contact: null;
  delete_mail_account: null;
  email_info: EmailInfo;
  email_onedrive_link: null;
  email_photos: EmailResult;
  export_estimate: Estimate;
  export_result: ExportDone | null;
  export_run: null;
  export_show: null;
  export_stop: null;
  get_mail_account: MailInfo;
  get_master_folder: string | null;
  get_share_link: string;
  get_sync_subfolder: string | null;
  link_needs_copy: boolean;
  list_contacts: Contact[];
  list_providers: ProviderInfo[];
  master_copy_status: CopierStatus;
  onedrive_account: GraphAccount;
  onedrive_connect: null;
  onedrive_connect_stop: null;
  onedrive_connected: boolean;
  onedrive_disconnect: null;
  open_in_default_player: null;
  open_web_link: null;
  print_page: null;
  save_contact: Contact;
  save_mail_account: null;
  send_email: string[];
  send_test_email: null;
  set_master_folder: null;
  set_sync_subfolder: null;
  share_photos: number;
  show_in_folder: null;
  stop_master_copy: null;
  stop_share_link: null;
}

/** Every event the page hears: broadcasts of the back end, and the events
 * the two windows send each other. One per line. */
export const EVENTS = [
  { name: 'activity', from: 'back end' },
  { name: 'notice', from: 'back end' },
  { name: 'notice-clear', from: 'back end' },
  { name: 'undo-event', from: 'back end' },
  { name: 'scan-progress', from: 'back end' },
  { name: 'scan-done', from: 'back end' },
  { name: 'scan-error', from: 'back end' },
  { name: 'suggestion-looking', from: 'back end' },
  { name: 'suggestion-found', from: 'back end' },
  { name: 'suggestion-count', from: 'back end' },
  { name: 'suggestions-done', from: 'back end' },
  { name: 'import-scan', from: 'back end' },
  { name: 'import-scan-done', from: 'back end' },
  { name: 'import-progress', from: 'back end' },
  { name: 'import-done', from: 'back end' },
  { name: 'import-extract', from: 'back end' },
  { name: 'import-extract-done', from: 'back end' },
  { name: 'analysis-status', from: 'back end' },
  { name: 'analysis-latest', from: 'back end' },
  { name: 'people-status', from: 'back end' },
  { name: 'duplicate-status', from: 'back end' },
  { name: 'find-progress', from: 'back end' },
  { name: 'frame-saved', from: 'back end' },
  { name: 'show-frame', from: 'back end' },
  { name: 'mosaic-index', from: 'back end' },
  { name: 'mosaic-build', from: 'back end' },
  { name: 'mosaic-preview', from: 'back end' },
  { name: 'export-progress', from: 'back end' },
  { name: 'export-done', from: 'back end' },
  { name: 'master-copy-done', from: 'back end' },
  { name: 'onedrive-code', from: 'back end' },
  { name: 'onedrive-state', from: 'back end' },
  { name: 'share-link-progress', from: 'back end' },
  { name: 'mail-progress', from: 'back end' },
  { name: 'viewer-show', from: 'window' },
  { name: 'viewer-ready', from: 'window' },
  { name: 'viewer-moved', from: 'window' },
  { name: 'viewer-picked', from: 'window' },
  { name: 'viewer-close', from: 'window' },
  { name: 'viewer-closed', from: 'window' },
] as const;

export type EventName = (typeof EVENTS)[number]['name'];

/** The payload of each event (null: none). */
export interface EventPayloads {
  'activity': ActivitySnapshot;
  'notice': NoticePayload;
  'notice-clear': NoticeKey;
  'undo-event': UndoEvent;
  'scan-progress': ScanProgress;
  'scan-done': ScanDone;
  'scan-error': ScanErrorEvent;
  'suggestion-looking': string;
  'suggestion-found': FolderSuggestion;
  'suggestion-count': SuggestionCount;
  'suggestions-done': null;
  'import-scan': ImportScan;
  'import-scan-done': ImportScanDone;
  'import-progress': ImportProgress;
  'import-done': ImportDone;
  'import-extract': ImportExtract;
  'import-extract-done': ImportExtractDone;
  'analysis-status': AnalysisStatus;
  'analysis-latest': LatestItem;
  'people-status': PeopleStatus;
  'duplicate-status': DupStatus;
  'find-progress': FindProgress;
  'frame-saved': null;
  'show-frame': ShowFrame;
  'mosaic-index': MosaicProgress;
  'mosaic-build': MosaicProgress;
  'mosaic-preview': MosaicPreview;
  'export-progress': ExportProgress;
  'export-done': ExportDone;
  'master-copy-done': MasterCopyDone;
  'onedrive-code': OnedriveCode;
  'onedrive-state': boolean;
  'share-link-progress': ShareLinkProgress;
  'mail-progress': MailProgress;
  'viewer-show': ViewerShow;
  'viewer-ready': null;
  'viewer-moved': ViewerMoved;
  'viewer-picked': null;
  'viewer-close': null;
  'viewer-closed': null;
}
