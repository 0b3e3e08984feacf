// One typed wrapper per command of the contract. Each wrapper sends exactly
// the contract's argument keys (an unset one as null) through the caller.

import { withStartupRetry } from './call';
import { callCommand } from './call';
import { COMMANDS, type CommandName } from './contract';
import { shell } from '../shell';
import type {
  AnalysisOptions,
  Bounds,
  DayGroup,
  FaceOverview,
  Folder,
  FolderInfo,
  FolderState,
  FolderSuggestion,
  LoadProgress,
  MediaKind,
  Photo,
  Place,
  ScanStart,
  SortOrder,
  UndoState,
} from './types';

/** Value types of argument keys whose meaning is the same in every command. */
interface ArgTypes {
  offset: number;
  limit: number;
  order: SortOrder;
  folderId: number | null;
  bounds: Bounds | null;
  maxId: number | null;
  since: number | null;
  until: number | null;
  search: boolean;
  id: number;
  ids: number[];
  faceIds: number[];
  folderIds: number[];
  photoId: number;
  picked: boolean;
  paths: string[];
  path: string;
  full: boolean | null;
  on: boolean;
  paused: boolean;
  lat: number;
  lon: number;
  lang: string;
  background: boolean;
  bytes: number[];
}

type Def<N extends CommandName> = Extract<(typeof COMMANDS)[number], { name: N }>;
type KeyOf<N extends CommandName> = Def<N>['args'][number];
export type ArgsOf<N extends CommandName> = {
  [K in KeyOf<N>]?: K extends keyof ArgTypes ? ArgTypes[K] : unknown;
};

/** Replies the page relies on; the rest stay unknown until a screen reads them. */
interface Replies {
  list_photos: Photo[];
  count_photos: number;
  list_day_groups: DayGroup[];
  max_photo_id: number;
  get_photo: Photo | null;
  photo_position: number | null;
  list_folder_info: FolderInfo[];
  list_folders: Folder[];
  folder_states: FolderState[];
  scan_folders: ScanStart;
  suggest_folders: FolderSuggestion[];
  suggest_more: FolderSuggestion[];
  photos_library_available: boolean;
  pick_ids: number[];
  hidden_among: number[];
  hidden_count: number;
  pick_all_matching: number;
  load_progress: LoadProgress;
  undo_state: UndoState;
  get_analysis_options: AnalysisOptions;
  face_overview: FaceOverview;
  live_clip: Photo | null;
  place_for: Place | null;
  save_folder_known: boolean;
  is_debug_build: boolean;
  get_master_folder: string | null;
  get_sync_subfolder: string | null;
}

export type ReplyOf<N extends CommandName> = N extends keyof Replies ? Replies[N] : unknown;

type JsonCommand = Exclude<CommandName, 'save_video_frame'>;

export type Api = {
  [N in JsonCommand]: (args?: ArgsOf<N>) => Promise<ReplyOf<N>>;
};

export type Caller = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export function pickArgs(keys: readonly string[], args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of keys) {
    if (k in args) out[k] = args[k] === undefined ? null : args[k];
  }
  return out;
}

export function makeApi(call: Caller): Api {
  const api: Record<string, (args?: Record<string, unknown>) => Promise<unknown>> = {};
  for (const c of COMMANDS) {
    if ('raw' in c) continue;
    api[c.name] = (args = {}) => call(c.name, pickArgs(c.args, args));
  }
  return api as unknown as Api;
}

export const api: Api = makeApi(callCommand);

/** Saves a video frame: the JPEG goes as the raw body, the video and time as headers. */
export function saveVideoFrame(jpeg: Uint8Array, videoId: number, frameMs: number): Promise<{ id: number }> {
  const headers = { 'x-video-id': String(videoId), 'x-frame-ms': String(Math.round(frameMs)) };
  return withStartupRetry(() => shell().invokeRaw('save_video_frame', jpeg, headers)) as Promise<{ id: number }>;
}

/** Asked once at start, without the start-up retry. */
export async function isSaverMode(): Promise<boolean> {
  return (await shell().invoke('is_saver_mode', {})) === true;
}

export type { MediaKind };
