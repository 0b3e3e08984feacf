import { describe, expect, it } from 'vitest';
import type { Photo } from '../../lib/api/types';
import { defaultDoc, type CollageDoc, type Frame } from './doc';
import { CollageEditor } from './editor.svelte';

const frame = (id: string, photo: number, over: Partial<Frame> = {}): Frame => ({ id, photo, x: 0, y: 0, w: 0.25, h: 0.25, fx: 0.5, fy: 0.5, zoom: 1, ...over });
const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) =>
  ({ key: k, ctrlKey: false, metaKey: false, altKey: false, ...mods });

/** An editor over a document that takes every change, with the labels of the steps. */
function editing(frames: Frame[] = []) {
  const host = {
    doc: { ...defaultDoc(null), frames } as CollageDoc,
    labels: [] as string[],
    change(next: CollageDoc, label: string) {
      host.doc = next;
      host.labels.push(label);
    },
    photoOf: (id: number) => ({ id, width: 3000, height: 2000 }) as Photo,
  };
  return { host, editor: new CollageEditor(host) };
}

describe('the collage editor', () => {
  it('adds a photo as a chosen frame, and a replacing drop changes only the photo of the frame under it', () => {
    const { host, editor } = editing([frame('a', 1, { fx: 0.2, zoom: 2 })]);
    editor.crop = 'a';
    editor.add(7, { x: 0.5, y: 0.5 });
    const added = host.doc.frames[1];
    expect([added.photo, editor.selected, editor.crop]).toEqual([7, [added.id], null]);
    expect(added.x + added.w / 2).toBeCloseTo(0.5);

    editor.dropPhoto(9, { x: 0.1, y: 0.1 }, 'a', true);
    expect(host.doc.frames[0]).toMatchObject({ id: 'a', photo: 9, fx: 0.5, zoom: 1 });
    editor.dropPhoto(9, { x: 0.1, y: 0.1 }, null, true);
    expect(host.labels).toEqual(['Added a photo to the collage', 'Replaced a photo']);
  });

  it('works the chosen frames by key: stacking, taking off, and Esc ending the crop before the choice', () => {
    const { host, editor } = editing([frame('a', 1), frame('b', 2), frame('c', 3)]);
    editor.selected = ['a'];
    expect(editor.key(key(']'))).toBe(true);
    expect(host.doc.frames.map((f) => f.id)).toEqual(['b', 'c', 'a']);
    expect(editor.key(key(']', { ctrlKey: true }))).toBe(false);

    editor.selected = ['a', 'b'];
    editor.crop = 'b';
    expect(editor.key(key('Delete'))).toBe(true);
    expect([host.doc.frames.map((f) => f.id), editor.selected, editor.crop]).toEqual([['c'], [], null]);
    expect(host.labels.at(-1)).toBe('Took 2 photos off the page');
    // With nothing chosen the key is left to the page.
    expect(editor.key(key('Delete'))).toBe(false);
    expect(host.labels).toHaveLength(2);

    editor.selected = ['c'];
    editor.crop = 'c';
    editor.key(key('Escape'));
    expect([editor.selected, editor.crop]).toEqual([['c'], null]);
    editor.key(key('Escape'));
    expect(editor.selected).toEqual([]);
    expect(editor.key(key('x'))).toBe(false);
  });

  it('starts from a template with the page photos, else the listed ones, and says when some are left out', () => {
    const cell = { x: 0, y: 0, w: 0.5, h: 1 };
    const template = { id: 'two', label: 'Two', cells: [cell, { ...cell, x: 0.5 }] };
    const { host, editor } = editing();
    expect(editor.useTemplate(template, [])).toBe(false);
    expect(host.labels).toEqual([]);

    expect(editor.useTemplate(template, [4, 5, 6])).toBe(true);
    expect([host.doc.template, host.doc.frames.map((f) => f.photo), editor.note]).toEqual(['two', [4, 5], 'Vexlo used the first 2 photos.']);
    editor.selected = [host.doc.frames[0].id];
    editor.useTemplate({ ...template, cells: [cell] }, [8]);
    expect([host.doc.frames.map((f) => f.photo), editor.selected]).toEqual([[4], []]);

    editor.blank();
    expect([host.doc.frames, host.doc.template, editor.note]).toEqual([[], 'two', null]);
    editor.clear();
    expect(host.doc.template).toBeNull();
  });

  it('keeps only the choices of frames that a put-back document still has', () => {
    const { editor } = editing();
    editor.selected = ['a', 'b'];
    editor.crop = 'b';
    editor.replaced({ ...defaultDoc(null), frames: [frame('a', 1)] });
    expect([editor.selected, editor.crop]).toEqual([['a'], null]);
  });
});
