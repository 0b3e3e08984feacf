// One typed wrapper per command of the contract. Each wrapper sends exactly
// the contract's argument keys (an unset one as null) through the caller;
// the argument and reply types are the contract's, generated from the back
// end's declarations.

import { withStartupRetry } from './call';
import { callCommand } from './call';
import { COMMANDS, type CommandArgs, type CommandName, type CommandReplies } from './contract';
import { shell } from '../shell';
import type { MediaKind } from './types';

export type ArgsOf<N extends CommandName> = CommandArgs[N];
export type ReplyOf<N extends CommandName> = CommandReplies[N];

type JsonCommand = Exclude<CommandName, 'save_video_frame'>;

/** A command whose keys are all optional may be called without arguments. */
type Wrapper<N extends JsonCommand> = {} extends ArgsOf<N>
  ? (args?: ArgsOf<N>) => Promise<ReplyOf<N>>
  : (args: ArgsOf<N>) => Promise<ReplyOf<N>>;

export type Api = {
  [N in JsonCommand]: Wrapper<N>;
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
export function saveVideoFrame(jpeg: Uint8Array, videoId: number, frameMs: number): Promise<ReplyOf<'save_video_frame'>> {
  const headers = { 'x-video-id': String(videoId), 'x-frame-ms': String(Math.round(frameMs)) };
  return withStartupRetry(() => shell().invokeRaw('save_video_frame', jpeg, headers)) as Promise<ReplyOf<'save_video_frame'>>;
}

/** Asked once at start, without the start-up retry. */
export async function isSaverMode(): Promise<boolean> {
  return (await shell().invoke('is_saver_mode', {})) === true;
}

export type { MediaKind };
