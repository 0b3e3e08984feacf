// Where the two picture analyses stand, in words: the first run's progress
// and summary name it, since the models may still be on their way when the
// library's own work is done.

import type { AnalysisOptions, AnalysisStatus, PeopleStatus } from '../lib/api/types';
import { countText, numberText } from '../lib/text/count';
import { sizeText } from '../lib/text/size';

export interface ModelStateRow {
  what: string;
  state: string;
  /** Its models are still to come: it starts by itself once they are here. */
  waiting: boolean;
}

export function modelStateText(on: boolean, s: AnalysisStatus | PeopleStatus | null): { state: string; waiting: boolean } {
  if (!on || s?.models === 'off') return { state: 'Off', waiting: false };
  if (s === null) return { state: 'Starting', waiting: false };
  switch (s.models) {
    case 'error':
      if (s.offline) return { state: 'Waiting for a network connection', waiting: true };
      return { state: s.error || 'Vexlo could not get its models.', waiting: false };
    case 'missing':
      return { state: 'Waiting to download its models', waiting: true };
    case 'downloading':
      return {
        state: s.model_total > 0 ? `Downloading its models: ${sizeText(s.model_done)} of ${sizeText(s.model_total)}` : 'Downloading its models',
        waiting: true,
      };
    default:
      if (s.error) return { state: s.error, waiting: false };
      if (s.done >= s.total) return { state: 'Done', waiting: false };
      return { state: `Working through the photos: ${numberText(s.done)} of ${countText(s.total, 'photo')}`, waiting: false };
  }
}

export function modelStateRows(on: AnalysisOptions, analysis: AnalysisStatus | null, people: PeopleStatus | null): ModelStateRow[] {
  return [
    { what: 'Search and Auto tags', ...modelStateText(on.tags, analysis) },
    { what: 'Faces', ...modelStateText(on.faces, people) },
  ];
}
