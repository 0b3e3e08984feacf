// The settings of the whole library that several screens change (the
// Settings pages, the clean-up tools, the assistant): trips, the analyses
// and the date rules. Each change is sent to the back end and followed by
// what shows it.

import type { Api } from '../lib/api/commands';
import { failureText } from '../lib/api/call';
import type { AnalysisOptions, DateRules } from '../lib/api/types';
import { readPreference, writePreference } from '../lib/prefs';
import { keepLoaded } from '../lib/state/error-line';
import { normaliseTrips, type TripPrefs } from '../settings/settings-rules';
import { DEFAULT_DATE_RULES } from '../tools/cleanup/cleanup-rules';
import type { AppModel } from './app-model.svelte';
import type { FilterModel } from '../filters/filter-model.svelte';

export class LibrarySettings {
  trips = $state<TripPrefs>(normaliseTrips(readPreference<unknown>('trips', null)));
  /** Why the last change of the analyses was refused, shown on the analysis page. */
  analysisError = $state<string | null>(null);
  /** The defaults until the back end answers. */
  dateRules = $state<DateRules>(DEFAULT_DATE_RULES);
  // One change at a time, in the order made: two applied at once could leave the older one last.
  private dateRulesSent: Promise<void> = Promise.resolve();

  constructor(
    private readonly api: Api,
    private readonly app: AppModel,
    private readonly filters: FilterModel,
  ) {}

  /** At start: a failed read keeps the defaults. */
  load(): Promise<void> {
    return keepLoaded(this.api.get_date_rules(), (r) => (this.dateRules = r));
  }

  setTrips(t: TripPrefs): void {
    this.trips = t;
    writePreference('trips', t);
    void this.filters.loadTrips(t);
  }

  async setAnalysis(next: AnalysisOptions): Promise<void> {
    const before = this.app.analysis;
    this.app.analysis = next;
    this.analysisError = null;
    try {
      await this.api.set_analysis_options({ tags: next.tags, faces: next.faces });
      // A filter on what is switched off would show nothing that can change.
      if (!next.tags && this.filters.switches.tag) void this.filters.setTag(null);
      if (!next.faces && this.filters.switches.person !== null) void this.filters.setPerson(null);
    } catch (e) {
      this.app.analysis = before;
      this.analysisError = failureText(e);
    }
  }

  setDateRules(next: DateRules): Promise<void> {
    this.dateRules = next;
    this.dateRulesSent = this.dateRulesSent.then(async () => {
      try {
        await this.api.set_date_rules({ rules: next });
      } catch (e) {
        this.app.error(e);
      }
    });
    return this.dateRulesSent.then(async () => {
      await this.app.reloadView(true);
      void this.filters.loadLists();
    });
  }
}
