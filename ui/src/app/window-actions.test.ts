import { describe, expect, it, vi } from 'vitest';
import { scriptedBackend } from '../lib/api/scripted-backend';
import { defaultView } from '../lib/state/view-filter';
import type { FilterModel } from '../filters/filter-model.svelte';
import type { AppModel } from './app-model.svelte';
import type { Navigation } from './navigation.svelte';
import { StatusModel } from './status.svelte';
import { WindowActions } from './window-actions';

function actions(picks: number[], current: number | null) {
  const order: string[] = [];
  const app = {
    picks: new Set(picks),
    current: current === null ? null : { id: current },
    pickedFilter: true,
    requested: { ...defaultView('photo'), since: 5 },
    setHidden: vi.fn(async () => {}),
    setPickedFilter: vi.fn(async () => void order.push('picked filter off')),
    clearPicks: vi.fn(async () => void order.push('picks cleared')),
    setRequested: vi.fn((v) => order.push(`folder ${v.folderId}`)),
  };
  const nav = { openToolOn: vi.fn(() => true), show: vi.fn((tab: string) => order.push(`show ${tab}`)) };
  const filters = { period: null as string | null, setPeriod: vi.fn() };
  const a = new WindowActions(scriptedBackend({}).api, app as unknown as AppModel, nav as unknown as Navigation, filters as unknown as FilterModel, new StatusModel(), { close: vi.fn() });
  return { a, app, nav, filters, order };
}

describe('window actions', () => {
  it.each([
    ['picked', [4, 5], 9, [[4, 5], true]],
    ['current', [4, 5], 9, [[9], true]],
    ['current', [], null, null],
  ] as const)('Hide on the %s photos hides them at once', (source, picks, current, hidden) => {
    const { a, app, nav } = actions([...picks], current);
    a.runAction('hide', source);
    expect(app.setHidden.mock.calls[0] ?? null).toEqual(hidden);
    expect(nav.openToolOn).not.toHaveBeenCalled();
  });

  it('opens any other tool on its tab', () => {
    const { a, nav } = actions([1], null);
    a.runAction('email', 'picked');
    expect(nav.openToolOn).toHaveBeenCalledWith('email', 'picked');
  });

  it('shows an import in Browse with nothing else filtering it', async () => {
    const { a, app, order } = actions([1], null);
    await a.browseImport(42);
    expect(order).toEqual(['show browse', 'picked filter off', 'picks cleared', 'folder 42']);
    expect(app.setRequested).toHaveBeenCalledWith({ ...defaultView('photo'), folderId: 42 });
  });

  it('shows the undated items unless they are shown already', () => {
    const { a, filters } = actions([], null);
    a.showUndated();
    expect(filters.setPeriod).toHaveBeenCalledWith('undated');
    filters.period = 'undated';
    a.showUndated();
    expect(filters.setPeriod).toHaveBeenCalledTimes(1);
  });
});
