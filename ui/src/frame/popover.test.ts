import { describe, expect, it } from 'vitest';
import { placePopover } from './popover';

const win = { width: 1000, height: 800 };
const at = (left: number, top: number, w = 60, h = 24) => ({ left, right: left + w, top, bottom: top + h });

describe('popover placement', () => {
  it('opens below the anchor with its height limited to the room left', () => {
    expect(placePopover(at(100, 100), win)).toEqual({ left: 100, top: 128, bottom: null, maxHeight: 800 - 124 - 12 });
  });

  it('opens above when less than 300 pixels are left below and more above', () => {
    expect(placePopover(at(100, 600), win)).toEqual({ left: 100, top: null, bottom: 204, maxHeight: 588 });
    // Little room either way: below still, as there is no more room above.
    expect(placePopover(at(100, 150), { width: 1000, height: 420 })).toMatchObject({ top: 178, bottom: null });
  });

  it('ends at the anchor right edge when aligned right, kept 8 pixels inside the window', () => {
    expect(placePopover(at(500, 100), win, { width: 240, alignRight: true }).left).toBe(320);
    expect(placePopover(at(20, 100), win, { width: 240, alignRight: true }).left).toBe(8);
    expect(placePopover(at(900, 100), win, { width: 240 }).left).toBe(752);
  });
});
