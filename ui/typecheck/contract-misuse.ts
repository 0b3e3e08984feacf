// Calls of the typed client, for src/lib/api/contract-types.test.ts: every
// line marked `expect: TEXT` must fail type checking with a message holding
// TEXT; every other line must type-check. Never built or imported.
import { api } from '../src/lib/api/commands';
import { emitEvent, onEvent } from '../src/lib/api/bus';

export async function calls(): Promise<void> {
  await api.pick_photo({ id: 1, picked: true });
  await api.pick_photo({}); // expect: missing the following properties from type '{ id: number; picked: boolean; }'
  await api.pick_photo({ id: 1 }); // expect: Property 'picked' is missing
  await api.list_photos(); // expect: Expected 1 arguments
  await api.list_photos({ offset: 0 }); // expect: Property 'limit' is missing
  await api.get_photo({ id: '1' }); // expect: not assignable to type 'number'
  await api.get_photo({ id: null }); // expect: not assignable to type 'number'
  await api.undo({ id: 1 }); // expect: not assignable to type 'never'
  await api.set_effort({ level: 2, extra: 1 }); // expect: 'extra' does not exist
  // Optional keys may be left out or null; commands without keys need no object.
  await api.count_photos();
  await api.count_photos({ folderId: null, kind: 'video' });
  await api.count_photos({ kind: 'movie' }); // expect: not assignable
  await api.undo();
  // Replies carry their types.
  const photo = await api.get_photo({ id: 1 });
  if (photo) photo.path.toUpperCase();
  if (photo) photo.nope; // expect: 'nope' does not exist
  const counts: [number, number] = await api.kind_counts({ ids: [1] });
  const n: string = await api.count_photos(); // expect: not assignable to type 'string'
  // Events carry their payload types.
  await onEvent('scan-done', (p) => p.found.toFixed());
  await onEvent('scan-dun', () => {}); // expect: not assignable to parameter
  await emitEvent('show-frame', { id: 3 });
  await emitEvent('show-frame', { id: 'x' }); // expect: not assignable to type 'number'
  await emitEvent('viewer-ready');
  void counts;
  void n;
}
