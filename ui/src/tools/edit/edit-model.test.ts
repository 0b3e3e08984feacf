import { describe, expect, it } from 'vitest';
import { scriptedBackend, type Handler } from '../../lib/api/scripted-backend';
import type { Photo } from '../../lib/api/types';
import { CommandError } from '../../lib/shell';
import { EditModel } from './edit-model.svelte';
import { IDENTITY, turned, type Recipe } from './recipe';

const photo = (id: number) => ({ id, kind: 'photo', path: `/pics/${id}.jpg`, mtime: 1, size: 1, width: 4000, height: 3000 }) as Photo;
const never = () => new Promise<{ width: number; height: number }>(() => {});

/** A back end keeping recipes per photo, as edit_get and edit_set see them. */
function library(stored: Record<number, Recipe>, own: Record<string, Handler> = {}) {
  return scriptedBackend({
    photos_among: (a) => (a.ids as number[]).map(photo),
    edit_ids: () => Object.keys(stored).map(Number),
    edit_get: (a) => stored[a.id as number] ?? null,
    edit_set: (a) => void (stored[a.id as number] = a.recipe as Recipe),
    ...own,
  });
}

async function opened(api: ReturnType<typeof library>['api'], ids = [1, 2]) {
  const m = new EditModel(api, never);
  m.stageW = 840;
  m.stageH = 640;
  await m.loadList(ids);
  await m.openPhoto(m.chosen);
  return m;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the edit tool's model", () => {
  it('marks the edited photos, opens the first with its stored recipe and stores each change once', async () => {
    const stored: Record<number, Recipe> = { 2: { ...IDENTITY, flip: true } };
    const { api, names } = library(stored);
    const m = await opened(api);
    expect([[...m.edited], m.photo?.id, m.recipe.flip]).toEqual([[2], 1, false]);

    m.replace(turned(m.recipe, true), 'Turned the photo right');
    m.replace(turned(m.recipe, true), 'Turned the photo right');
    m.chosenId = 2;
    await m.openPhoto(m.chosen);
    await settle();
    expect(stored[1].turn).toBe(2);
    expect(names().filter((n) => n === 'edit_set')).toHaveLength(1);
    expect([[...m.edited].sort(), m.photo?.id, m.recipe.flip]).toEqual([[1, 2], 2, true]);

    // Taking every edit off unmarks the photo.
    m.replace(IDENTITY, 'Took the edits off the photo');
    m.dispose();
    await settle();
    expect([...m.edited]).toEqual([1]);
  });

  it('shows a failed store and stores the same recipe again with the next change', async () => {
    let refuse = true;
    const stored: Record<number, Recipe> = {};
    const { api } = library(stored, {
      edit_set: (a) => {
        if (refuse) throw new CommandError('The library is read-only.');
        stored[a.id as number] = a.recipe as Recipe;
      },
    });
    const m = await opened(api, [1]);
    m.setAdjustment('brightness', 0.5);
    m.dispose();
    await settle();
    expect(m.error).toBe('The library is read-only.');
    refuse = false;
    m.dispose();
    await settle();
    expect(stored[1].brightness).toBe(0.5);
  });

  it('crops as a handle is dragged and the photo moved, and snaps the frame to a shape', async () => {
    const { api } = library({});
    const m = await opened(api, [1]);
    m.shown = { url: 'u', width: 800, height: 600 };
    const full = m.frame;
    expect(full).toEqual({ x: 20, y: 20, w: 800, h: 600 });

    m.startHandle('e', 0, 0);
    m.moveDrag(-400, 0, false);
    m.endDrag();
    expect(m.frame.w).toBe(400);
    expect(m.recipe.crop).toMatchObject({ x: 0.25, y: 0, w: 0.5, h: 1 });

    expect(m.startPan(0, 0)).toBe(true);
    m.moveDrag(200, 0, false);
    m.endDrag();
    expect(m.recipe.crop?.x).toBe(0);

    m.snap('Square', 1);
    expect([m.frame.w, m.frame.h, m.popup]).toEqual([600, 600, null]);
    expect(m.recipe.crop).toMatchObject({ w: 0.75, h: 1 });
  });

  it('says where the copy was saved, with the folder button only beside the original', async () => {
    const { api } = library({});
    const m = await opened(api, [1]);
    m.openSave();
    m.afterSave({ value: '/pics/1 (edited).jpg' });
    expect([m.saveOpen, m.saved]).toEqual([false, { text: 'Saved 1 (edited).jpg beside the original.', folderButton: true, id: 1 }]);
    m.afterSave({ value: '/elsewhere/1 (edited).jpg' });
    expect(m.saved).toEqual({ text: 'Saved 1 (edited).jpg in /elsewhere.', folderButton: false, id: 1 });
    m.afterSave(null);
    expect(m.saved?.folderButton).toBe(false);
  });
});
