// Whether the cloud drive is signed in, as the Email and Share tools follow
// it: read once, then kept current by "onedrive-state".

import { onEvent } from '../../lib/api/bus';

export class DriveState {
  connected = $state(false);
  private off: (() => void) | null = null;
  private closed = false;

  constructor() {
    void onEvent('onedrive-state', (on) => (this.connected = on === true)).then((u) => {
      if (this.closed) u();
      else this.off = u;
    });
  }

  close() {
    this.closed = true;
    this.off?.();
  }
}
