// The answer of os_status, as the desktop tool reads it, until its record is
// declared in the back end; the other slideshow replies come from types.ts.

export type { SaverShow, ScreenInfo } from './types';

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
