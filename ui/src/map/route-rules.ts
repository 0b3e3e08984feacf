// A chosen trip's route as the map draws it: great-circle legs between the
// stops in travel order, an arrow at the middle of each leg, and flags on the
// first and last stops.

import { tripDateText } from '../filters/trip-rules';
import { greatCircle, project } from './map-rules';

export interface TripStop {
  lat: number;
  lon: number;
  days: number;
  first: string;
  last: string;
}

export interface TripRoute {
  stops: TripStop[];
  /** Indices into `stops` in travel order. */
  path: number[];
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const day = (v: unknown): string => (typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v) ? v : '');

/** A `trip_route` reply; stops that are not stops and path entries that name none are left out. */
export function readRoute(v: unknown): TripRoute {
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  const raw = Array.isArray(o.stops) ? o.stops : [];
  const index = new Map<number, number>();
  const stops: TripStop[] = [];
  raw.forEach((s, i) => {
    const r = (s && typeof s === 'object' ? s : {}) as Record<string, unknown>;
    if (!finite(r.lat) || !finite(r.lon)) return;
    index.set(i, stops.length);
    stops.push({ lat: r.lat, lon: r.lon, days: finite(r.days) ? r.days : 0, first: day(r.first), last: day(r.last) });
  });
  const path = (Array.isArray(o.path) ? o.path : []).flatMap((i) => (Number.isInteger(i) && index.has(i as number) ? [index.get(i as number)!] : []));
  return { stops, path };
}

export interface Arrow {
  lat: number;
  lon: number;
  /** Clockwise from pointing right (east), in degrees, as on the screen. */
  angle: number;
}

export interface Flag {
  kind: 'start' | 'finish' | 'both';
  lat: number;
  lon: number;
  tooltip: string;
}

export interface DrawnRoute {
  legs: [number, number][][];
  arrows: Arrow[];
  flags: Flag[];
}

/** The middle of a leg and its direction there on a Mercator map. */
function arrowOf(leg: [number, number][]): Arrow {
  const k = Math.floor((leg.length - 1) / 2);
  const even = leg.length % 2 === 0;
  // An even number of points has its middle between two of them; otherwise it is a point.
  const [lat, lon] = even ? [(leg[k][0] + leg[k + 1][0]) / 2, (leg[k][1] + leg[k + 1][1]) / 2] : leg[k];
  const from = leg[even ? k : Math.max(0, k - 1)];
  const to = leg[even ? k + 1 : Math.min(leg.length - 1, k + 1)];
  const p = project(from[0], from[1], 0);
  const q = project(to[0], to[1], 0);
  return { lat, lon, angle: (Math.atan2(q.y - p.y, q.x - p.x) * 180) / Math.PI };
}

const FLAG_WORD = { start: 'Start', finish: 'Finish', both: 'Start and finish' } as const;

function flagOf(kind: Flag['kind'], s: TripStop, name: string | null | undefined, lon: number): Flag {
  const dates = s.first && s.last ? tripDateText({ start: s.first, end: s.last }, false) : '';
  const tooltip = [FLAG_WORD[kind], name || null, dates || null].filter((x) => x !== null).join(' · ');
  return { kind, lat: s.lat, lon, tooltip };
}

/** What the map draws for a route; `names` holds the known stop names by stop index. */
export function drawRoute(route: TripRoute, names: Readonly<Record<number, string>> = {}): DrawnRoute {
  const legs: [number, number][][] = [];
  let lon = route.path.length > 0 ? route.stops[route.path[0]].lon : 0;
  for (let i = 1; i < route.path.length; i++) {
    const leg = greatCircle(route.stops[route.path[i - 1]], route.stops[route.path[i]], lon);
    legs.push(leg);
    lon = leg[leg.length - 1][1];
  }
  const flags: Flag[] = [];
  if (route.path.length > 0) {
    const first = route.path[0];
    const last = route.path[route.path.length - 1];
    const startLon = route.stops[first].lon;
    if (first === last) flags.push(flagOf('both', route.stops[first], names[first], startLon));
    else {
      flags.push(flagOf('start', route.stops[first], names[first], startLon));
      flags.push(flagOf('finish', route.stops[last], names[last], legs.length > 0 ? lon : route.stops[last].lon));
    }
  }
  return { legs, arrows: legs.map(arrowOf), flags };
}

/** The stops worth naming: the 8 longest stays, by stop index. */
export function stopsToName(route: TripRoute, most = 8): number[] {
  return route.stops
    .map((s, i) => ({ i, days: s.days }))
    .sort((a, b) => b.days - a.days || a.i - b.i)
    .slice(0, most)
    .map((x) => x.i);
}
