import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend } from '../lib/api/scripted-backend';
import type { Photo } from '../lib/api/types';
import type { AppModel } from './app-model.svelte';
import type { FilterModel } from '../filters/filter-model.svelte';
import type { LibrarySettings } from './library-settings.svelte';
import type { Navigation } from './navigation.svelte';
import { AssistantWiring, installId } from './assistant-wiring.svelte';

function storage(start: Record<string, string> = {}) {
  const data = new Map(Object.entries(start));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
}

function wiring(handlers: Parameters<typeof scriptedBackend>[0], picks: number[], current: Partial<Photo> | null) {
  const { api } = scriptedBackend(handlers);
  const app = { picks: new Set(picks), current, analysis: { tags: true, faces: false } };
  const nav = { toolSource: 'tag:Sea' };
  const settings = { trips: { home: null }, setAnalysis: vi.fn(), setTrips: vi.fn() };
  let mode: 'window' | 'popout' = 'window';
  const win = { viewerMode: () => mode, setViewerMode: (m: typeof mode) => (mode = m) };
  const ask = new AssistantWiring(api, app as unknown as AppModel, nav as unknown as Navigation, { recentDaysChanged: vi.fn() } as unknown as FilterModel,
    settings as unknown as LibrarySettings, win);
  return { ask, settings, win };
}

describe('the assistant wiring', () => {
  beforeEach(() => vi.stubGlobal('localStorage', storage({ emailLimitMb: '35', askNames: 'false' })));
  afterEach(() => vi.unstubAllGlobals());

  it('makes the install id once and keeps it', () => {
    const id = installId();
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    expect(installId()).toBe(id);
  });

  it('tells what is picked and chosen, never more videos than picks', async () => {
    const { ask } = wiring({ pick_video_count: () => 5 }, [1, 2], { id: 1, kind: 'video' });
    expect(await ask.photos()).toEqual({ picked: 2, pickedVideos: 2, chosen: true, chosenVideo: true, workingOn: 'tag' });
    const none = wiring({}, [], null);
    expect(await none.ask.photos()).toEqual({ picked: 0, pickedVideos: 0, chosen: false, chosenVideo: false, workingOn: 'tag' });
  });

  it('reads the settings it may change and changes them through the window', async () => {
    const { ask, settings, win } = wiring({}, [], null);
    expect(ask.values()).toMatchObject({ viewerMode: 'window', emailLimitMb: 35, analysis: { tags: true, faces: false } });
    ask.handlers.viewer('popout');
    expect(win.viewerMode()).toBe('popout');
    ask.handlers.analysis({ tags: false, faces: false });
    expect(settings.setAnalysis).toHaveBeenCalledWith({ tags: false, faces: false });
    // The user keeps the names from it.
    expect(await ask.people()).toEqual([]);
  });

  it('mounts the card at the first toggle', () => {
    const { ask } = wiring({}, [], null);
    ask.toggle();
    expect([ask.mounted, ask.open]).toEqual([true, true]);
    ask.toggle();
    expect([ask.mounted, ask.open]).toEqual([true, false]);
  });
});
