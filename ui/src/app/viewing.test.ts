import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Photo } from '../lib/api/types';
import type { AppModel } from './app-model.svelte';
import { Viewing } from './viewing.svelte';

describe('opening photos', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['"window"', 'in the window'],
    ['"popout"', 'in the viewer window'],
    [null, 'in the window'],
  ])('opens an item by the viewer mode %s %s', (stored, where) => {
    vi.stubGlobal('localStorage', { getItem: () => stored });
    const app = { openInWindow: vi.fn() };
    const link = { popOut: vi.fn(async () => {}) };
    const row = { id: 70 } as Photo;
    new Viewing(app as unknown as AppModel, link).openItem(7, row);
    // The in-window viewer takes the grid's row along, to show it before its own list read.
    if (where === 'in the window') expect(app.openInWindow).toHaveBeenCalledWith(7, row);
    else expect(link.popOut).toHaveBeenCalledWith(7);
  });

  it('gives the focus back to where it was when a photo shown alone closes', async () => {
    class Element {
      focus = vi.fn();
    }
    const before = new Element();
    vi.stubGlobal('HTMLElement', Element);
    vi.stubGlobal('document', { activeElement: before });
    const v = new Viewing({} as AppModel, { popOut: vi.fn() });
    v.openSolo({ id: 3 } as Photo);
    expect(v.solo?.id).toBe(3);
    await v.closeSolo();
    expect([v.solo, before.focus.mock.calls.length]).toEqual([null, 1]);
  });
});
