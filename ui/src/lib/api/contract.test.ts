import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { COMMANDS, EVENTS } from './contract';
import { makeApi } from './commands';

const VIEW = ['order', 'folderId', 'kind', 'bounds', 'maxId', 'since', 'until', 'search'];

function def(name: string) {
  const c = COMMANDS.find((x) => x.name === name);
  if (!c) throw new Error(`no command ${name}`);
  return c;
}

// The commands that the back end answers but no screen calls.
const NOT_CALLED = [
  'add_folder', 'confirm_faces', 'confirm_person', 'delete_contact', 'delete_mail_account', 'export_result',
  'get_mail_account', 'import_rescan', 'import_summary', 'list_contacts', 'list_picked', 'list_providers',
  'list_tagged', 'photos_at', 'save_contact', 'save_mail_account', 'send_email', 'send_test_email',
  'split_group', 'tidy_faces',
];

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((f) => {
    const p = path.join(dir, f);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.(ts|svelte)$/.test(f) && !f.endsWith('.test.ts') ? [p] : [];
  });
}

describe('command contract', () => {
  it('lists 230 distinct snake_case commands', () => {
    const names = COMMANDS.map((c) => c.name);
    expect(names).toHaveLength(231);
    expect(new Set(names).size).toBe(231);
    for (const n of names) expect(n).toMatch(/^[a-z][a-z0-9_]*$/);
  });

  it('has no screen that calls a command the page does not use', () => {
    const names = new Set<string>(COMMANDS.map((c) => c.name));
    for (const n of NOT_CALLED) expect(names.has(n), n).toBe(true);
    const files = sources(fileURLToPath(new URL('../..', import.meta.url)));
    expect(files.some((f) => f.endsWith('commands.ts'))).toBe(true);
    for (const file of files) {
      const text = readFileSync(file, 'utf8');
      for (const n of NOT_CALLED) expect(text.includes(`api.${n}(`), `${file} calls ${n}`).toBe(false);
    }
  });

  it('uses camelCase argument keys without repeats', () => {
    for (const c of COMMANDS) {
      expect(new Set(c.args).size).toBe(c.args.length);
      for (const k of c.args) expect(k).toMatch(/^[a-z][A-Za-z]*$/);
    }
  });

  it.each([
    ['list_photos', ['offset', 'limit', ...VIEW]],
    ['count_photos', VIEW.slice(1)],
    ['photo_position', ['id', ...VIEW]],
    ['list_geo_points', ['folderId', 'kind', 'since', 'until', 'search']],
    ['map_pins', ['folderId', 'kind', 'since', 'until', 'search', 'zoom', 'area', 'seen', 'centre']],
    ['faces_of_person', ['personId', 'offset', 'limit', 'order']],
    ['save_poster', ['id', 'bytes']],
    ['scan_folders', ['paths']],
    ['start_scan', ['folderId', 'full']],
    ['photos_among', ['ids', 'photosOnly', 'limit']],
    ['email_photos', ['ids', 'lang', 'mode', 'limitMb', 'subject', 'to', 'body']],
    ['open_viewer_window', []],
  ])('%s takes %j', (name, keys) => {
    expect(def(name).args).toEqual(keys);
  });

  it('sends save_video_frame as a raw body', () => {
    expect(COMMANDS.filter((c) => 'raw' in c).map((c) => c.name)).toEqual(['save_video_frame']);
  });

  it('keeps one command per line, readable without a TypeScript parser', () => {
    const text = readFileSync(new URL('./contract.ts', import.meta.url), 'utf8');
    const lines = text.split('\n').filter((l) => /name: '.*args: /.test(l));
    const parsed = lines.map((l) => {
      const m = /^\s*\{ name: '([a-z_0-9]+)', args: \[([^\]]*)\](, raw: true)? \},$/.exec(l);
      expect(m, l).not.toBeNull();
      const args = m![2] === '' ? [] : m![2].split(', ').map((a) => a.replace(/'/g, ''));
      return { name: m![1], args };
    });
    expect(parsed).toEqual(COMMANDS.map((c) => ({ name: c.name, args: [...c.args] })));
  });
});

describe('event list', () => {
  it('names 34 back-end events and the six window events', () => {
    const names = EVENTS.map((e) => e.name);
    expect(new Set(names).size).toBe(names.length);
    expect(EVENTS.filter((e) => e.from === 'window').map((e) => e.name)).toEqual([
      'viewer-show', 'viewer-ready', 'viewer-moved', 'viewer-picked', 'viewer-close', 'viewer-closed',
    ]);
    expect(EVENTS.filter((e) => e.from === 'back end')).toHaveLength(34);
    for (const n of names) expect(n).toMatch(/^[a-z]+(-[a-z]+)*$/);
  });
});

describe('typed wrappers', () => {
  it('send exactly the contract keys, unset ones as null', async () => {
    const sent: Array<[string, unknown]> = [];
    const api = makeApi(async (cmd, args) => {
      sent.push([cmd, args]);
      return null;
    });
    const view = { order: 'newest', folderId: null, kind: undefined, bounds: null, maxId: 9, since: null, until: null, search: false } as const;
    await api.count_photos({ ...view } as never);
    await api.list_photos({ offset: 0, limit: 200, ...view } as never);
    await api.pick_ids();
    expect(sent).toEqual([
      ['count_photos', { folderId: null, kind: null, bounds: null, maxId: 9, since: null, until: null, search: false }],
      ['list_photos', { offset: 0, limit: 200, order: 'newest', folderId: null, kind: null, bounds: null, maxId: 9, since: null, until: null, search: false }],
      ['pick_ids', {}],
    ]);
  });

  it('has one wrapper per JSON command', () => {
    const api = makeApi(async () => null) as unknown as Record<string, unknown>;
    expect(Object.keys(api)).toHaveLength(230);
    expect(api.save_video_frame).toBeUndefined();
  });
});
