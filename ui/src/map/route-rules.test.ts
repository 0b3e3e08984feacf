import { describe, expect, it } from 'vitest';
import { drawRoute, readRoute, stopsToName, type TripRoute } from './route-rules';

const stop = (lat: number, lon: number, days: number, first = '2024-03-05', last = first) => ({ lat, lon, days, first, last });

describe('trip routes on the map', () => {
  it('reads a reply, leaving out what is not a stop and path entries that name none', () => {
    const r = readRoute({ stops: [stop(1, 2, 1), { lat: 'x', lon: 3 }, stop(5, 6, 2, 'junk')], path: [0, 1, 2, 7, 0.5] });
    expect(r.stops.map((s) => [s.lat, s.first])).toEqual([[1, '2024-03-05'], [5, '']]);
    expect(r.path).toEqual([0, 1]);
    expect(readRoute(null)).toEqual({ stops: [], path: [] });
  });

  it('a route across the antimeridian runs on past 180° instead of back across the whole map', () => {
    // Auckland → Fiji → Honolulu → back to Fiji.
    const route: TripRoute = { stops: [stop(-36.85, 174.76, 3), stop(-17.7, 178.0, 2), stop(21.3, -157.86, 4)], path: [0, 1, 2, 1] };
    const { legs, arrows } = drawRoute(route);
    expect(legs).toHaveLength(3);
    const points = legs.flat();
    for (let i = 1; i < points.length; i++) expect(Math.abs(points[i][1] - points[i - 1][1])).toBeLessThan(30);
    expect(legs[1].at(-1)![1]).toBeCloseTo(-157.86 + 360, 6);
    // Each leg starts where the last one ended.
    expect(legs[1][0][1]).toBeCloseTo(legs[0].at(-1)![1], 9);
    expect(legs[2][0][1]).toBeCloseTo(legs[1].at(-1)![1], 9);
    // North-east out, south-west back: the arrows point up-right and down-left on the screen.
    expect(arrows[1].angle).toBeGreaterThan(-90);
    expect(arrows[1].angle).toBeLessThan(0);
    expect(Math.abs(arrows[2].angle)).toBeGreaterThan(90);
    expect(arrows[2].lon).toBeGreaterThan(180);
  });

  it('puts an arrow at the middle of a short leg, pointing along it', () => {
    const { legs, arrows } = drawRoute({ stops: [stop(48, 16, 1), stop(48, 16.5, 1)], path: [0, 1] });
    expect(legs[0]).toHaveLength(2);
    expect(arrows[0].lon).toBeCloseTo(16.25, 6);
    expect(arrows[0].angle).toBeCloseTo(0, 1);
  });

  it.each([
    ['a round trip has one flag', [0, 1, 0], ['Start and finish · Vienna · Mar 5–7']],
    ['a one-way trip has a start and a finish', [0, 1], ['Start · Vienna · Mar 5–7', 'Finish · Mar 8']],
  ])('%s', (_, path, want) => {
    const route = { stops: [stop(48.2, 16.37, 3, '2024-03-05', '2024-03-07'), stop(47.8, 13.04, 1, '2024-03-08')], path };
    expect(drawRoute(route, { 0: 'Vienna' }).flags.map((f) => f.tooltip)).toEqual(want);
  });

  it('names the 8 longest stays', () => {
    const route = { stops: [1, 9, 3, 9, 2, 7, 5, 4, 8, 6].map((d) => stop(0, 0, d)), path: [] };
    expect(stopsToName(route).sort((a, b) => a - b)).toEqual([1, 2, 3, 5, 6, 7, 8, 9]);
  });
});
