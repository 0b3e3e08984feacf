// The statuses the back end pushes: analysis, people, duplicates and the
// activity snapshot, as last received.

import type { ActivitySnapshot } from './activity';
import type { DupStatus, ModelStatus } from '../lib/api/types';

export type { ModelStatus };

export class StatusModel {
  analysis = $state<ModelStatus | null>(null);
  people = $state<ModelStatus | null>(null);
  duplicates = $state<DupStatus | null>(null);
  activity = $state<ActivitySnapshot | null>(null);
}
