import { describe, expect, it } from 'vitest';
import {
  distanceUnit, emailChoices, measuredText, normaliseEmailLimit, normaliseNetworkRescan, normaliseRecentDays, normaliseTrips,
  shownDistance, stageNumber, stageSeconds, typedDistance, typedTripDistance, wrapLongitude,
} from './settings-rules';

describe('distance units', () => {
  it.each([
    ['en-GB', 'miles'],
    ['en-US', 'miles'],
    ['en', 'miles'],
    ['my', 'miles'],
    ['de-DE', 'km'],
    ['fr', 'km'],
    ['en-AU', 'km'],
    ['x-private_GB', 'miles'],
  ])('%s counts in %s', (lang, unit) => {
    expect(distanceUnit(lang)).toBe(unit);
  });

  it('10 miles typed are stored as 16.09344 km and shown as 10 again', () => {
    const km = typedDistance(10, distanceUnit('en-GB'));
    expect(km).toBeCloseTo(16.09344, 10);
    const stored = normaliseTrips({ radiusKm: km }).radiusKm;
    expect(stored).toBeCloseTo(16.09344, 10);
    expect(shownDistance(stored, 'miles')).toBe(10);
    expect(shownDistance(50, 'km')).toBe(50);
    expect(shownDistance(50, 'miles')).toBe(31.1);
  });
});

describe('trip settings', () => {
  it.each([
    [190, -170],
    [-190, 170],
    [180, 180],
    [-180, -180],
    [540, 180],
    [12.5, 12.5],
  ])('a click at longitude %d is home at %d', (lon, want) => {
    expect(wrapLongitude(lon)).toBe(want);
  });

  it('an empty or odd distance typed falls back to the default', () => {
    expect(normaliseTrips({ radiusKm: typedTripDistance('', 'km') }).radiusKm).toBe(50);
    expect(normaliseTrips({ stopKm: typedTripDistance('abc', 'miles') }).stopKm).toBe(25);
  });

  it.each([
    [{ radiusKm: 0 }, 'radiusKm', 50],
    [{ radiusKm: -3 }, 'radiusKm', 50],
    [{ radiusKm: 9000 }, 'radiusKm', 5000],
    [{ minNights: 2.7 }, 'minNights', 2],
    [{ minNights: 0 }, 'minNights', 0],
    [{ minNights: 900 }, 'minNights', 365],
    [{ minNights: -1 }, 'minNights', 1],
    [{ stopKm: 'x' }, 'stopKm', 25],
    [{ stopKm: 600 }, 'stopKm', 500],
  ])('%j gives %s %j', (v, key, want) => {
    expect(normaliseTrips(v)[key as 'radiusKm']).toBe(want);
  });

  it('keeps a home only inside the globe, and confirmed only with one', () => {
    expect(normaliseTrips({ home: { lat: 91, lon: 0 }, confirmed: true })).toMatchObject({ home: null, confirmed: false });
    expect(normaliseTrips({ home: { lat: 51.5, lon: -0.1 }, confirmed: true })).toMatchObject({
      home: { lat: 51.5, lon: -0.1 },
      confirmed: true,
    });
    expect(normaliseTrips('bad')).toEqual({ home: null, confirmed: false, radiusKm: 50, minNights: 1, stopKm: 25 });
  });
});

describe('recent days', () => {
  it.each([
    ['0', 30],
    [0, 30],
    ['-5', 30],
    ['2.5', 30],
    ['', 30],
    ['abc', 30],
    ['3651', 30],
    ['7', 7],
    [3650, 3650],
  ])('%j is %j', (v, want) => {
    expect(normaliseRecentDays(v)).toBe(want);
  });
});

describe('other stored settings', () => {
  it.each([
    [{ minutes: 10 }, 5],
    [{ minutes: 45 }, 30],
    [{ minutes: 90 }, 60],
    [{ minutes: 1000 }, 120],
    [null, 30],
  ])('network rescan %j snaps to %j', (v, minutes) => {
    expect(normaliseNetworkRescan(v)).toEqual({ on: true, minutes });
  });

  it('the e-mail limit keeps a stored 12 MB as a choice of its own', () => {
    expect(normaliseEmailLimit(12.9)).toBe(12);
    expect(normaliseEmailLimit(0)).toBe(20);
    expect(normaliseEmailLimit('25')).toBe(20);
    expect(emailChoices(12)).toEqual([10, 12, 15, 20, 25, 35]);
    expect(emailChoices(20)).toEqual([10, 15, 20, 25, 35]);
  });
});

describe('measured numbers of the background work', () => {
  it.each([
    [{ photos_per_sec: 2.46, cpu_percent: 41.6, memory_mb: 1536 }, '2.5 photos a second · processor 42% · memory 1.5 GB'],
    [{ photos_per_sec: null, cpu_percent: null, memory_mb: 1023.6 }, 'memory 1024 MB'],
    [{ photos_per_sec: 0, cpu_percent: null, memory_mb: 1024 }, '0.0 photos a second · memory 1.0 GB'],
    [{ photos_per_sec: null, cpu_percent: null, memory_mb: null }, ''],
  ])('%j reads %j', (r, want) => {
    expect(measuredText(r)).toBe(want);
  });

  it('rounds step times from 100 up, keeps one decimal below, and rounds seconds', () => {
    expect([stageNumber(99.96), stageNumber(12.34), stageNumber(100.4), stageNumber(null)]).toEqual(['100', '12.3', '100', '']);
    expect([stageSeconds(2.5), stageSeconds(0.4), stageSeconds(null)]).toEqual(['3', '0', '']);
  });
});
