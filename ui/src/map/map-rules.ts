// The map's own rules: pins grouped by 60-pixel cells, the bounds it
// reports, and trip legs drawn as great circles.

export interface Point {
  id: number;
  lat: number;
  lon: number;
}

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

export interface Cluster {
  count: number;
  lat: number;
  lon: number;
  id: number | null;
  box: Bounds;
  stacked: boolean;
}

export const CELL = 60;
const MAX_LAT = 85.0511287798;

/** Web Mercator pixels at a zoom (256 × 2^zoom around). */
export function project(lat: number, lon: number, zoom: number): { x: number; y: number } {
  const size = 256 * 2 ** zoom;
  const φ = (Math.max(-MAX_LAT, Math.min(MAX_LAT, lat)) * Math.PI) / 180;
  return { x: ((lon + 180) / 360) * size, y: (0.5 - Math.log((1 + Math.sin(φ)) / (1 - Math.sin(φ))) / (4 * Math.PI)) * size };
}

export function clusterPoints(points: readonly Point[], view: Bounds, zoom: number): Cluster[] {
  let shown = points;
  if (view.west <= view.east) {
    const dh = (view.north - view.south) / 4;
    const dw = (view.east - view.west) / 4;
    const b = {
      south: Math.max(-90, view.south - dh), north: Math.min(90, view.north + dh),
      west: Math.max(-180, view.west - dw), east: Math.min(180, view.east + dw),
    };
    shown = points.filter((p) => p.lat >= b.south && p.lat <= b.north && p.lon >= b.west && p.lon <= b.east);
  }
  const cells = new Map<string, Point[]>();
  for (const p of shown) {
    const { x, y } = project(p.lat, p.lon, zoom);
    const key = `${Math.floor(x / CELL)}:${Math.floor(y / CELL)}`;
    const list = cells.get(key);
    if (list) list.push(p);
    else cells.set(key, [p]);
  }
  return [...cells.values()].map((list) => {
    const box = {
      south: Math.min(...list.map((p) => p.lat)), north: Math.max(...list.map((p) => p.lat)),
      west: Math.min(...list.map((p) => p.lon)), east: Math.max(...list.map((p) => p.lon)),
    };
    const a = project(box.north, box.west, 19);
    const b = project(box.south, box.east, 19);
    return {
      count: list.length,
      lat: list.reduce((s, p) => s + p.lat, 0) / list.length,
      lon: list.reduce((s, p) => s + p.lon, 0) / list.length,
      id: list.length === 1 ? list[0].id : null,
      box,
      stacked: list.length > 1 && Math.abs(b.x - a.x) < CELL && Math.abs(b.y - a.y) < CELL,
    };
  });
}

export function clusterText(count: number): string {
  return count > 9999 ? '10k+' : String(count);
}

export function clusterSize(count: number): number {
  return count < 100 ? 34 : count < 1000 ? 42 : 50;
}

/** A longitude moved by whole turns to lie nearest `near`. */
export function nearestTurn(lon: number, near: number): number {
  return lon + Math.round((near - lon) / 360) * 360;
}

const round5 = (x: number) => Math.round(x * 1e5) / 1e5;
const wrap = (x: number) => ((((x + 180) % 360) + 360) % 360) - 180;

/** The bounds reported for a view, or null when they are not numbers. */
export function reportBounds(b: Bounds): Bounds | null {
  if (![b.south, b.west, b.north, b.east].every(Number.isFinite)) return null;
  const south = round5(Math.max(-90, Math.min(90, b.south)));
  const north = round5(Math.max(-90, Math.min(90, b.north)));
  if (b.east - b.west >= 360) return { south, west: -180, north, east: 180 };
  const west = wrap(b.west);
  let east = wrap(b.east);
  if (east === -180 && b.east > b.west) east = 180;
  return { south, west: round5(west), north, east: round5(east) };
}

const R = 6371;
const rad = (d: number) => (d * Math.PI) / 180;
const deg = (r: number) => (r * 180) / Math.PI;

export function distanceKm(a: { lat: number; lon: number }, b: { lat: number; lon: number }): number {
  const dφ = rad(b.lat - a.lat);
  const dλ = rad(b.lon - a.lon);
  const h = Math.sin(dφ / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dλ / 2) ** 2;
  return 2 * R * Math.asin(Math.min(1, Math.sqrt(h)));
}

/** The points of a great-circle leg; longitudes follow on from `startLon`, never jumping a whole turn. */
export function greatCircle(a: { lat: number; lon: number }, b: { lat: number; lon: number }, startLon = a.lon): [number, number][] {
  const km = distanceKm(a, b);
  const n = km < 150 ? 1 : Math.min(64, Math.ceil(km / 150));
  const δ = km / R;
  const [φ1, λ1, φ2, λ2] = [rad(a.lat), rad(a.lon), rad(b.lat), rad(b.lon)];
  const out: [number, number][] = [];
  let prev = startLon;
  for (let i = 0; i <= n; i++) {
    const f = i / n;
    let lat: number;
    let lon: number;
    if (δ === 0) {
      lat = a.lat;
      lon = a.lon;
    } else {
      const A = Math.sin((1 - f) * δ) / Math.sin(δ);
      const B = Math.sin(f * δ) / Math.sin(δ);
      const x = A * Math.cos(φ1) * Math.cos(λ1) + B * Math.cos(φ2) * Math.cos(λ2);
      const y = A * Math.cos(φ1) * Math.sin(λ1) + B * Math.cos(φ2) * Math.sin(λ2);
      const z = A * Math.sin(φ1) + B * Math.sin(φ2);
      lat = deg(Math.atan2(z, Math.hypot(x, y)));
      lon = deg(Math.atan2(y, x));
    }
    lon = nearestTurn(lon, prev);
    out.push([lat, lon]);
    prev = lon;
  }
  return out;
}
