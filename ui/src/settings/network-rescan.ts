// The back end learns the rescan interval of network folders from the page:
// at start and after every change. A failure changes nothing the user sees.

import { api } from '../lib/api/commands';
import { readPreference } from '../lib/prefs';
import { normaliseNetworkRescan, type NetworkRescan } from './settings-rules';

export function sendNetworkRescan(r: NetworkRescan = normaliseNetworkRescan(readPreference<unknown>('networkRescan', null))): void {
  api.set_network_rescan({ minutes: r.on ? r.minutes : null }).catch(() => {});
}
