import { describe, expect, it } from 'vitest';
import type { AnalysisStatus } from '../lib/api/types';
import { modelStateRows, modelStateText } from './model-state';

const status = (s: Partial<AnalysisStatus>): AnalysisStatus => ({
  models: 'ready', model_done: 0, model_total: 0, done: 0, total: 0, paused: false, error: null, offline: false, ...s,
});
const MB = 1024 * 1024;

describe('model state in words', () => {
  it.each<[boolean, Partial<AnalysisStatus> | null, string, boolean]>([
    [false, { models: 'downloading' }, 'Off', false],
    [true, { models: 'off' }, 'Off', false],
    [true, null, 'Starting', false],
    [true, { models: 'error', offline: true, error: 'No network connection: …' }, 'Waiting for a network connection', true],
    [true, { models: 'error', error: 'The models for faces arrived damaged and were not used.' }, 'The models for faces arrived damaged and were not used.', false],
    [true, { models: 'missing' }, 'Waiting to download its models', true],
    [true, { models: 'downloading', model_done: 34 * MB, model_total: 155 * MB }, 'Downloading its models: 34.0 MB of 155.0 MB', true],
    [true, { models: 'downloading' }, 'Downloading its models', true],
    [true, { done: 3, total: 12 }, 'Working through the photos: 3 of 12 photos', false],
    [true, { done: 12, total: 12 }, 'Done', false],
    [true, { error: 'The models keep failing.', done: 1, total: 12 }, 'The models keep failing.', false],
  ])('on %s, %j', (on, s, state, waiting) => {
    expect(modelStateText(on, s === null ? null : status(s))).toEqual({ state, waiting });
  });

  it('names both analyses', () => {
    expect(modelStateRows({ tags: true, faces: false }, status({ done: 1, total: 1 }), null).map((r) => [r.what, r.state])).toEqual([
      ['Search and Auto tags', 'Done'],
      ['Faces', 'Off'],
    ]);
  });
});
