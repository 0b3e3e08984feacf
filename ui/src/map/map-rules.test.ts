import { describe, expect, it } from 'vitest';
import { clusterSize, clusterText, greatCircle, reportBounds } from './map-rules';

describe('pin labels', () => {
  it('sizes and labels groups', () => {
    expect([clusterText(9999), clusterText(10000)]).toEqual(['9999', '10k+']);
    expect([clusterSize(99), clusterSize(100), clusterSize(1000)]).toEqual([34, 42, 50]);
  });
});

describe('reported bounds', () => {
  it.each([
    [{ south: -95, west: -400, north: 95, east: 400 }, { south: -90, west: -180, north: 90, east: 180 }],
    [{ south: 1.123456, west: 190, north: 2, east: 200 }, { south: 1.12346, west: -170, north: 2, east: -160 }],
    [{ south: 0, west: 170, north: 1, east: 180 }, { south: 0, west: 170, north: 1, east: 180 }],
    [{ south: NaN, west: 0, north: 1, east: 1 }, null],
  ])('%j', (b, want) => expect(reportBounds(b)).toEqual(want));
});

describe('great circles', () => {
  it('splits long legs into 150 km segments, at most 64', () => {
    expect(greatCircle({ lat: 52.5, lon: 13.4 }, { lat: 52.6, lon: 13.5 }).length).toBe(2);
    expect(greatCircle({ lat: 0, lon: 0 }, { lat: 0, lon: 179 }).length).toBe(65);
    const paris = greatCircle({ lat: 52.52, lon: 13.4 }, { lat: 48.86, lon: 2.35 });
    expect(paris.length).toBe(Math.ceil(878 / 150) + 1);
  });
  it('crosses the antimeridian without a jump of a whole turn', () => {
    const leg = greatCircle({ lat: -36.85, lon: 174.76 }, { lat: 21.3, lon: -157.86 });
    for (let i = 1; i < leg.length; i++) expect(Math.abs(leg[i][1] - leg[i - 1][1])).toBeLessThan(30);
    expect(leg.at(-1)![1]).toBeCloseTo(360 - 157.86, 1);
  });
});
