// The back end learns the rescan interval of network folders from the page:
// at start and after every change. A failure goes to the error line.

import { api as defaultApi, type Api } from '../lib/api/commands';
import { reportFailure } from '../lib/state/error-line';
import { readPreference } from '../lib/prefs';
import { normaliseNetworkRescan, type NetworkRescan } from './settings-rules';

export function sendNetworkRescan(
  r: NetworkRescan = normaliseNetworkRescan(readPreference<unknown>('networkRescan', null)),
  api: Pick<Api, 'set_network_rescan'> = defaultApi,
): void {
  void reportFailure(api.set_network_rescan({ minutes: r.on ? r.minutes : null }));
}
