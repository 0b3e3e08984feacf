// The statuses the back end pushes: analysis, people, duplicates and the
// activity snapshot, as last received.

import type { ActivitySnapshot } from './activity';
import type { AnalysisStatus, DupStatus, PeopleStatus } from '../lib/api/types';

export class StatusModel {
  analysis = $state<AnalysisStatus | null>(null);
  people = $state<PeopleStatus | null>(null);
  duplicates = $state<DupStatus | null>(null);
  activity = $state<ActivitySnapshot | null>(null);
}
