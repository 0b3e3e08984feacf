// The processing panel of the main window: the activity snapshot the back
// end pushes, the summary the status pill and the panel show, and the strip
// of latest items, fed only while the panel is open.

import { mediaAddress } from '../lib/media';
import { StripFeeder, type FeederDeps, type StripItem } from '../activity/strip-feeder';
import { activitySummary, type ActivitySnapshot, type ActivitySummary } from './activity';
import type { StatusModel } from './status.svelte';

/** A strip item is shown once its grid thumbnail has loaded. */
function pictureFeeder(): FeederDeps {
  return {
    load: (item) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(true);
        img.onerror = () => resolve(false);
        img.src = mediaAddress().thumbnail('grid', item);
      }),
    now: () => Date.now(),
    later: (fn, ms) => setTimeout(fn, ms),
    cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
}

export class Processing {
  open = $state(false);
  strip = $state<StripItem[]>([]);
  /** The time left last estimated, kept while no new estimate comes. */
  private eta = $state<number | null>(null);
  readonly summary: ActivitySummary;
  private readonly feeder: StripFeeder;

  constructor(
    private readonly status: StatusModel,
    deps: FeederDeps = pictureFeeder(),
  ) {
    this.summary = $derived(activitySummary(status.activity, this.eta));
    this.feeder = new StripFeeder(deps, (shown) => (this.strip = shown));
  }

  /** An "activity" event or the snapshot read at start. */
  activity(s: ActivitySnapshot | null): void {
    this.status.activity = s;
    this.eta = activitySummary(s, this.eta).eta;
  }

  /** An item found or analysed: it goes to the strip while the panel is open. */
  offer(item: unknown): void {
    if (this.open) this.feeder.offer(item);
  }

  show(): void {
    this.open = true;
  }

  close(): void {
    this.open = false;
    this.feeder.stop();
  }
}
