// The statuses the back end pushes: analysis, people, duplicates and the
// activity snapshot, as last received.

import type { ActivitySnapshot } from './activity';

export interface ModelStatus {
  models: string;
  model_done: number;
  model_total: number;
  done: number;
  total: number;
  paused: boolean;
  error: string | null;
  [key: string]: unknown;
}

export class StatusModel {
  analysis = $state<ModelStatus | null>(null);
  people = $state<ModelStatus | null>(null);
  duplicates = $state<{ hidden?: number; [key: string]: unknown } | null>(null);
  activity = $state<ActivitySnapshot | null>(null);
}
