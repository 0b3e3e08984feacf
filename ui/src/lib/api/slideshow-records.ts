// The replies of the slideshow, screen-saver and system-picture commands, as
// the player, the screen-saver page and the desktop tool read them. The
// contract still names them `unknown`; these are the back end's shapes.

import type { Photo, Slideshow } from './types';

/** One system picture or the screen saver: whether Vexlo set it, and the user's own when known. */
export interface OsPart {
  ours: boolean;
  original?: string | null;
}

/** The answer of `os_status`. */
export interface OsStatus {
  supported: boolean;
  desktop: OsPart;
  lock: OsPart;
  saver: OsPart;
  scheduled: boolean;
}

/** The answer of `saver_slideshow` when a show is the screen saver. */
export interface SaverShow {
  show: Slideshow;
  photos: Photo[];
}

/** One screen of `list_screens`. */
export interface ScreenInfo {
  width: number;
  height: number;
  primary: boolean;
  current: boolean;
}
