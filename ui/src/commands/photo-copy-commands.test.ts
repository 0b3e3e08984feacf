import { describe, expect, it, vi } from 'vitest';
import type { PhotoContext } from './photo-commands';
import { registerPhotoCopyCommands } from './photo-copy-commands';
import { CommandRegistry } from './registry';

const ctx = (ids: number[], kind: PhotoContext['kind']): PhotoContext => ({ ids, index: ids.length === 1 ? 0 : null, kind, picked: false, hidden: false });
const labels = (r: CommandRegistry, where: string, c: unknown) => r.items({ context: where }, c).flat().map((i) => i.label);

describe('copy and show-in-folder items', () => {
  const r = new CommandRegistry();
  const copy = vi.fn(async () => {});
  const showInFolder = vi.fn(async () => {});
  registerPhotoCopyCommands(r, { copy, showInFolder });

  it.each([
    ['one photo', ctx([1], 'photo'), ['Copy', 'Copy image', 'Copy path', 'Show in folder']],
    ['one video', ctx([1], 'video'), ['Copy', 'Copy path', 'Show in folder']],
    ['several picks', ctx([1, 2], 'mixed'), ['Copy', 'Copy path']],
    ['several photos', ctx([1, 2], 'photo'), ['Copy', 'Copy path']],
  ])('the photo menu of %s offers %j', (_, c, want) => {
    expect(labels(r, 'photo', c)).toEqual(want);
  });

  it('a photo inside a tool gets the same items for itself alone', async () => {
    expect(labels(r, 'tool-photo', { photo: { id: 4, kind: 'video' } })).toEqual(['Copy', 'Copy path', 'Show in folder']);
    await r.run('photo.copyImage', { photo: { id: 4, kind: 'photo' } });
    await r.run('photo.showInFolder', { photo: { id: 4, kind: 'photo' } });
    expect(copy).toHaveBeenLastCalledWith([4], 'image');
    expect(showInFolder).toHaveBeenLastCalledWith(4);
  });

  it('runs on every target and refuses a picture copy of a video', async () => {
    await r.run('photo.copyPath', ctx([1, 2], 'mixed'));
    expect(copy).toHaveBeenLastCalledWith([1, 2], 'paths');
    copy.mockClear();
    expect(await r.run('photo.copyImage', ctx([1], 'video'))).toBe(false);
    expect(copy).not.toHaveBeenCalled();
  });
});
