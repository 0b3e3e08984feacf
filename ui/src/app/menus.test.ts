import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend } from '../lib/api/scripted-backend';
import type { Photo } from '../lib/api/types';
import { defaultView } from '../lib/state/view-filter';
import { MainWindow } from './main-window.svelte';

const photo = (id: number, kind: Photo['kind'] = 'photo') => ({ id, kind, path: `/p/${id}.jpg`, mtime: 1, size: 1 }) as Photo;

function storage() {
  const data = new Map<string, string>();
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
}

function mainWindow(picks: number[]) {
  const saved: unknown[] = [];
  const backend = scriptedBackend({
    list_photos: (a) => [photo(10 + (a.offset as number))],
    hidden_among: () => [],
    save_filter_set: (a) => void saved.push(a),
    list_filter_sets: () => [],
  });
  const w = new MainWindow(backend.api);
  w.app.shown = { ...defaultView(null), maxId: 20 };
  w.app.picks = new Set(picks);
  return { w, saved, ...backend };
}

describe('the main window\'s menus', () => {
  beforeEach(() => {
    vi.stubGlobal('document', { activeElement: null });
    vi.stubGlobal('HTMLElement', class {});
    vi.stubGlobal('localStorage', storage());
  });
  afterEach(() => vi.unstubAllGlobals());

  it('acts on every pick from a picked photo, and on the photo alone otherwise', async () => {
    const { w } = mainWindow([12, 30]);
    await w.menus.photoMenu(2, 5, 6);
    expect(w.menus.contextMenu?.ctx).toEqual({ ids: [12, 30], index: null, kind: 'mixed', picked: true, hidden: false });
    const select = vi.spyOn(w.app, 'setSelected').mockImplementation(() => {});
    await w.menus.photoMenu(1, 5, 6);
    expect(w.menus.contextMenu?.ctx).toEqual({ ids: [11], index: 1, kind: 'photo', picked: false, hidden: false });
    expect(select).toHaveBeenCalledWith(1);
    w.menus.closeContext();
    expect(w.menus.contextMenu).toBeNull();
  });

  it('saves a filter set of the shown view under the filters\' names', async () => {
    const { w, saved } = mainWindow([]);
    w.app.requested = defaultView('video');
    w.app.shown = { ...defaultView('video'), maxId: 20 };
    w.menus.setDialog = { set: null };
    expect(w.menus.setDialogFacts()).toMatchObject({ renaming: false, name: '', filters: ['Videos only'] });
    await w.menus.saveSet('Clips');
    expect(saved).toEqual([{ name: 'Clips', view: { folderId: null, kind: 'video', bounds: null, since: null, until: null, label: 'Videos only', recentDays: null } }]);
  });

  it('keeps the viewer mode as a preference', () => {
    const { w } = mainWindow([]);
    w.menus.setViewerMode('popout');
    expect([w.menus.viewerMode, localStorage.getItem('viewerMode')]).toEqual(['popout', '"popout"']);
  });
});
