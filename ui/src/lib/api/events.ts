// Every event the page hears on the shell's bus, one per line, in the same
// form as the command contract so the back end's test can read it.
// from: 'back end' for broadcasts of the back end, 'window' for the six
// events the main window and the viewer window send each other.

export interface EventDef {
  readonly name: string;
  readonly from: 'back end' | 'window';
}

export const EVENTS = [
  // Shell, activity and notices
  { name: 'activity', from: 'back end' },
  { name: 'notice', from: 'back end' },
  { name: 'notice-clear', from: 'back end' },
  { name: 'undo-event', from: 'back end' },
  // Scanning and folder suggestions
  { name: 'scan-progress', from: 'back end' },
  { name: 'scan-done', from: 'back end' },
  { name: 'scan-error', from: 'back end' },
  { name: 'suggestion-looking', from: 'back end' },
  { name: 'suggestion-found', from: 'back end' },
  { name: 'suggestion-count', from: 'back end' },
  { name: 'suggestions-done', from: 'back end' },
  // Import
  { name: 'import-scan', from: 'back end' },
  { name: 'import-scan-done', from: 'back end' },
  { name: 'import-progress', from: 'back end' },
  { name: 'import-done', from: 'back end' },
  { name: 'import-extract', from: 'back end' },
  { name: 'import-extract-done', from: 'back end' },
  // Analysis, people and duplicates
  { name: 'analysis-status', from: 'back end' },
  { name: 'analysis-latest', from: 'back end' },
  { name: 'people-status', from: 'back end' },
  { name: 'duplicate-status', from: 'back end' },
  // Search
  { name: 'find-progress', from: 'back end' },
  // Creations
  { name: 'frame-saved', from: 'back end' },
  { name: 'show-frame', from: 'back end' },
  { name: 'mosaic-index', from: 'back end' },
  { name: 'mosaic-build', from: 'back end' },
  { name: 'mosaic-preview', from: 'back end' },
  // Export, sync folder, sharing and e-mail
  { name: 'export-progress', from: 'back end' },
  { name: 'export-done', from: 'back end' },
  { name: 'master-copy-done', from: 'back end' },
  { name: 'onedrive-code', from: 'back end' },
  { name: 'onedrive-state', from: 'back end' },
  { name: 'share-link-progress', from: 'back end' },
  { name: 'mail-progress', from: 'back end' },
  // Between the main window and the viewer window
  { name: 'viewer-show', from: 'window' },
  { name: 'viewer-ready', from: 'window' },
  { name: 'viewer-moved', from: 'window' },
  { name: 'viewer-picked', from: 'window' },
  { name: 'viewer-close', from: 'window' },
  { name: 'viewer-closed', from: 'window' },
] as const satisfies readonly EventDef[];

export type EventName = (typeof EVENTS)[number]['name'];
