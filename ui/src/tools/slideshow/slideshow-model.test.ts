import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type Handler } from '../../lib/api/scripted-backend';
import type { Photo, Slideshow } from '../../lib/api/types';
import { CommandError } from '../../lib/shell';
import { SlideshowModel } from './slideshow-model.svelte';
import { ARRANGED_NOTE } from './slideshow-rules';

const show = (id: number, over: Partial<Slideshow> = {}): Slideshow => ({
  id, name: `Show ${id}`, kind: 'fixed', filter: null, cap: 0, seconds: 5, order: 'newest', transition: 'fade', fit: 'fit',
  caption: false, screen_saver: false, daily_desktop: false, daily_lock: false, last_used: 0, count: 0, ...over,
});
const photo = (id: number) => ({ id, kind: 'photo', path: `/p/${id}.jpg`, mtime: 1, size: 1 }) as Photo;

/** A back end with shows and their photos, which the commands change. */
function library(shows: Slideshow[], photos: Record<number, number[]>, own: Record<string, Handler> = {}) {
  return scriptedBackend({
    list_slideshows: () => shows,
    slideshow_photos: (a) => (photos[a.id as number] ?? []).map(photo),
    slideshow_remove: (a) => void (photos[a.id as number] = photos[a.id as number].filter((id) => !(a.ids as number[]).includes(id))),
    slideshow_reorder: (a) => void (photos[a.id as number] = a.ids as number[]),
    save_slideshow: (a) => void shows.splice(shows.findIndex((s) => s.id === (a.show as Slideshow).id), 1, a.show as Slideshow),
    slideshow_apply: () => [],
    ...own,
  });
}

async function opened(api: ReturnType<typeof library>['api']) {
  const m = new SlideshowModel(api);
  await m.loadShows();
  await m.loadPhotos();
  return m;
}

describe('the slideshow tool\'s model', () => {
  beforeEach(() => vi.stubGlobal('localStorage', { getItem: () => '7', setItem: () => {} }));
  afterEach(() => vi.unstubAllGlobals());

  it('chooses the first show when the remembered one is gone, and shows its first photo', async () => {
    const { api } = library([show(1), show(2)], { 1: [10, 11] });
    const m = await opened(api);
    expect(m.chosenId).toBe(1);
    expect([m.shownIndex, m.shownPhoto?.id]).toEqual([0, 10]);
  });

  it('moves the preview by hand, after which the show plays in that order', async () => {
    const shows = [show(1)];
    const { api } = library(shows, { 1: [10, 11, 12] });
    const m = await opened(api);
    const revealed: number[] = [];
    m.reveal = (id) => revealed.push(id);
    m.preview = 12;
    await m.reorder(0);
    expect(m.photos.map((p) => p.id)).toEqual([12, 10, 11]);
    expect([shows[0].order, m.stripNote, revealed]).toEqual(['arranged', ARRANGED_NOTE, [12]]);
  });

  it('takes the preview out and shows the photo that took its place, or the last', async () => {
    const { api } = library([show(1)], { 1: [10, 11, 12] });
    const m = await opened(api);
    m.preview = 11;
    await m.removePreview();
    expect([m.photos.map((p) => p.id), m.preview]).toEqual([[10, 12], 12]);
    await m.removePreview();
    expect([m.photos.map((p) => p.id), m.preview]).toEqual([[10], 10]);
  });

  it('shows a refused change and reads the shows again, so nothing looks changed that was not', async () => {
    const shows = [show(1)];
    const { api } = library(shows, {}, { save_slideshow: () => Promise.reject(new CommandError('Error: The name is taken.')) });
    const m = await opened(api);
    await m.change({ name: 'Other' });
    expect([m.error, m.show?.name]).toEqual(['The name is taken.', 'Show 1']);
  });

  it('opens the settings of a new live show, and keeps a refused one\'s dialog open with the reason', async () => {
    const shows: Slideshow[] = [];
    const { api } = library(shows, {}, {
      create_slideshow: (a) => {
        if (a.name === 'Taken') throw new CommandError('Error: A slideshow has this name.');
        const made = show(5, { name: a.name as string, kind: a.kind as Slideshow['kind'] });
        shows.push(made);
        return made;
      },
    });
    const m = await opened(api);
    m.openDialog('new');
    await m.create({ name: 'Taken', kind: 'fixed', withPhotos: false, setId: null });
    expect([m.dialog, m.dialogError]).toEqual(['new', 'A slideshow has this name.']);
    await m.create({ name: 'Trips', kind: 'live', withPhotos: false, setId: 3 });
    expect([m.dialog, m.chosenId, m.busy]).toEqual(['settings', 5, false]);
  });
});
