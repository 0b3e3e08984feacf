// When a grid picture fails it is asked again after these waits; after the
// last one fails the cell gives up until the view changes.

export const THUMB_RETRY_MS = [400, 1500, 4000] as const;

/** The wait before retry number `done + 1`, or null when the picture has failed for good. */
export function nextThumbRetry(done: number): number | null {
  return done < THUMB_RETRY_MS.length ? THUMB_RETRY_MS[done] : null;
}

/** How often a video cell asks the page to draw a missing poster. */
export const POSTER_ASKS = 2;
