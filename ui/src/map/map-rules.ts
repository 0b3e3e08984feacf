// The map's own rules: the labels and sizes of its pins (grouped by 60-pixel
// cells where the library keeps its points, command map_pins), the bounds it
// reports, and trip legs drawn as great circles.

import type { MediaKind } from '../lib/api/types';

export interface Bounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

/** The view keys the located items of the map follow. */
export interface PinsAsk {
  folderId: number | null;
  kind: MediaKind | null;
  since: number | null;
  until: number | null;
  search: boolean;
}

const MAX_LAT = 85.0511287798;

/** Web Mercator pixels at a zoom (256 × 2^zoom around). */
export function project(lat: number, lon: number, zoom: number): { x: number; y: number } {
  const size = 256 * 2 ** zoom;
  const φ = (Math.max(-MAX_LAT, Math.min(MAX_LAT, lat)) * Math.PI) / 180;
  return { x: ((lon + 180) / 360) * size, y: (0.5 - Math.log((1 + Math.sin(φ)) / (1 - Math.sin(φ))) / (4 * Math.PI)) * size };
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
