import { describe, expect, it } from 'vitest';
import { destinationSummary, longestStops, readStops, readTrips, storedTripName, tripDateText, tripDetails, tripTitles, tripYears, type TripRow } from './trip-rules';

const trip = (start: string, end: string, more: Partial<TripRow> = {}): TripRow => ({
  since: 0, until: 1, start, end, nights: 2, photos: 10, videos: 0, name: null, ...more,
});

describe('trip labels', () => {
  it.each<[string, string, boolean, string]>([
    ['2024-03-05', '2024-03-05', false, 'Mar 5'],
    ['2024-03-05', '2024-03-09', false, 'Mar 5–9'],
    ['2024-03-30', '2024-04-02', false, 'Mar 30 – Apr 2'],
    ['2024-03-05', '2024-03-09', true, 'Mar 5–9, 2024'],
    ['2024-03-30', '2024-04-02', true, 'Mar 30 – Apr 2, 2024'],
    ['2024-12-30', '2025-01-02', true, 'Dec 30, 2024 – Jan 2, 2025'],
  ])('%s to %s (year %s)', (start, end, year, text) => expect(tripDateText({ start, end }, year)).toBe(text));

  it('splits a name at ": " and shows an unnamed trip by its dates and where it went', () => {
    expect(tripTitles(trip('2024-03-05', '2024-03-09', { name: 'Alps: ski week' }), 'Zermatt')).toEqual({ title: 'Alps', subtitle: 'ski week' });
    expect(tripTitles(trip('2024-03-05', '2024-03-09'), 'Zermatt')).toEqual({ title: 'Mar 5–9', subtitle: 'Zermatt' });
  });

  it('stores no name when the default one is typed back', () => {
    const t = trip('2024-03-05', '2024-03-09');
    expect(storedTripName(' Mar 5–9: Zermatt ', t, 'Zermatt')).toBe('');
    expect(storedTripName('Skiing', t, 'Zermatt')).toBe('Skiing');
  });

  it('tells a day trip and leaves out what is not there', () => {
    expect(tripDetails(trip('2024-03-05', '2024-03-05', { nights: 0, photos: 1, videos: 2 }))).toBe('Day trip · 1 photo · 2 videos');
    expect(tripDetails(trip('2024-03-05', '2024-03-06', { nights: 1, photos: 0 }))).toBe('1 night');
  });
});

describe('destination summaries', () => {
  const stop = (place: string, days = 1) => ({ place, days });
  it.each<[string, ReturnType<typeof stop>[], string]>([
    ['three towns of one country', [stop('Lyon, France'), stop('Nice, France'), stop('Arles, France')], 'Lyon → Nice → Arles'],
    ['five towns: the three longest stays in their order', [stop('A, France', 1), stop('B, France', 4), stop('C, France', 3), stop('D, France', 1), stop('E, France', 2)], 'B → C → E +2 more'],
    ['two countries', [stop('Lyon, France'), stop('Geneva, Switzerland'), stop('Nice, France')], 'France, Switzerland'],
    ['five countries', ['a, P', 'b, Q', 'c, R', 'd, S', 'e, T'].map((p) => stop(p)), 'P, Q, R +2 more'],
    ['a town seen twice counts once', [stop('Lyon, France'), stop('Nice, France'), stop('Lyon, France')], 'Lyon → Nice'],
  ])('%s', (_, stops, text) => expect(destinationSummary(stops)).toBe(text));
});

describe('trip lists', () => {
  it('groups by the starting year, each year newest first, and drops what is not a trip', () => {
    const list = readTrips([
      { since: 1, until: 2, start: '2023-01-01', end: '2023-01-02', nights: 1, photos: 3, videos: 0 },
      { since: 3, until: 4, start: '2023-05-01', end: '2023-05-02', nights: 1, photos: 3, videos: 0, name: 'May' },
      { since: 5, until: 6, start: '2024-02-01', end: '2024-02-01', nights: 0, photos: 1, videos: 0 },
      { since: 'x', start: '2024-02-01' },
      null,
    ]);
    expect(tripYears(list).map((y) => [y.year, y.trips.map((t) => t.since)])).toEqual([['2023', [3, 1]], ['2024', [5]]]);
  });
});

describe('trip routes', () => {
  it('names the 8 longest stays in the order they were made', () => {
    const stops = readStops({ stops: [...Array(10).keys()].map((i) => ({ lat: i, lon: i, days: i === 0 ? 9 : i })).concat([{ lat: 'x' } as never]) });
    expect(longestStops(stops).map((s) => s.lat)).toEqual([0, 3, 4, 5, 6, 7, 8, 9]);
  });
});
