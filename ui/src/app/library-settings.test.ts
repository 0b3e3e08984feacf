import { describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type Handler } from '../lib/api/scripted-backend';
import { CommandError } from '../lib/shell';
import type { AppModel } from './app-model.svelte';
import type { FilterModel } from '../filters/filter-model.svelte';
import { LibrarySettings } from './library-settings.svelte';

function settings(handlers: Record<string, Handler>) {
  const backend = scriptedBackend(handlers);
  const order: string[] = [];
  const app = {
    analysis: { tags: true, faces: true },
    error: vi.fn(),
    reloadView: vi.fn(async () => void order.push('reload')),
  };
  const filters = {
    switches: { tag: 'beach', person: 7 },
    setTag: vi.fn(async () => {}),
    setPerson: vi.fn(async () => {}),
    loadLists: vi.fn(async () => {}),
    loadTrips: vi.fn(async () => {}),
  };
  const s = new LibrarySettings(backend.api, app as unknown as AppModel, filters as unknown as FilterModel);
  return { s, app, filters, order, ...backend };
}

describe('library settings', () => {
  it('sends date rules one at a time in the order made, each followed by a reload from the top', async () => {
    const sent: unknown[] = [];
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    const { s, app, order } = settings({
      set_date_rules: async (a) => {
        if (sent.length === 0) {
          sent.push(a.rules);
          await first;
          order.push('first sent');
          return null;
        }
        sent.push(a.rules);
        order.push('second sent');
        return null;
      },
    });
    const a = { ...s.dateRules, before_year: 1970 };
    const b = { ...s.dateRules, before_year: 1990 };
    const done = Promise.all([s.setDateRules(a), s.setDateRules(b)]);
    expect(s.dateRules).toEqual(b);
    release();
    await done;
    expect(sent).toEqual([a, b]);
    expect(order).toEqual(['first sent', 'reload', 'second sent', 'reload']);
    expect(app.reloadView).toHaveBeenCalledWith(true);
  });

  it('shows a refused date rule on the error line and still reloads', async () => {
    const refusal = new CommandError('Error: The library is read-only.');
    const { s, app } = settings({ set_date_rules: () => Promise.reject(refusal) });
    await s.setDateRules({ ...s.dateRules, before_year: 1900 });
    expect(app.error).toHaveBeenCalledWith(refusal);
    expect(app.reloadView).toHaveBeenCalled();
  });

  it('takes back a refused change of the analyses and says why', async () => {
    const { s, app, filters } = settings({ set_analysis_options: () => Promise.reject(new CommandError('Error: Busy.')) });
    await s.setAnalysis({ tags: false, faces: true });
    expect(app.analysis).toEqual({ tags: true, faces: true });
    expect(s.analysisError).toBe('Busy.');
    expect(filters.setTag).not.toHaveBeenCalled();
  });

  it('clears the filters on what is switched off', async () => {
    const { s, filters } = settings({ set_analysis_options: () => null });
    await s.setAnalysis({ tags: false, faces: false });
    expect(s.analysisError).toBeNull();
    expect(filters.setTag).toHaveBeenCalledWith(null);
    expect(filters.setPerson).toHaveBeenCalledWith(null);
  });
});
