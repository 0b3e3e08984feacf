// Loads the chosen trip's route for the map, then names its longest stays in
// the background; a newer trip drops an older load.

import type { Api } from '../lib/api/commands';
import { userLanguages } from '../lib/lang';
import { newRequestCounter } from '../lib/state/request-counter';
import type { TripRow } from '../filters/trip-rules';
import type { TripPrefs } from '../settings/settings-rules';
import { drawRoute, readRoute, stopsToName, type DrawnRoute } from './route-rules';

export interface ShownRoute {
  /** The trip's `since`: a new key means a new route, which the map fits. */
  key: number;
  drawn: DrawnRoute;
}

export class TripRouteLoader {
  shown = $state<ShownRoute | null>(null);
  private loads = newRequestCounter();

  constructor(private readonly api: Pick<Api, 'trip_route' | 'place_for'>) {}

  async load(trip: TripRow | null, prefs: TripPrefs | null, onerror: (e: unknown) => void): Promise<void> {
    const n = this.loads.next();
    if (!trip || !prefs?.home) {
      this.shown = null;
      return;
    }
    let route;
    try {
      route = readRoute(await this.api.trip_route({
        since: trip.since, until: trip.until, homeLat: prefs.home.lat, homeLon: prefs.home.lon, radiusKm: prefs.radiusKm, stopKm: prefs.stopKm,
      }));
    } catch (e) {
      if (!this.loads.isCurrent(n)) return;
      this.shown = null;
      onerror(e);
      return;
    }
    if (!this.loads.isCurrent(n)) return;
    this.shown = { key: trip.since, drawn: drawRoute(route) };
    const names: Record<number, string> = {};
    for (const i of stopsToName(route)) {
      const s = route.stops[i];
      // An unnamed stop keeps its flag without a name.
      const place = await this.api.place_for({ lat: s.lat, lon: s.lon, lang: userLanguages(), background: true }).catch(() => null);
      if (!this.loads.isCurrent(n)) return;
      const name = place?.locality || place?.landmark;
      if (name) names[i] = name;
    }
    if (Object.keys(names).length > 0) this.shown = { key: trip.since, drawn: drawRoute(route, names) };
  }
}
