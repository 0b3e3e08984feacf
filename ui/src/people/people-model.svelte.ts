// The People page's state and loads: the three views, the open person, the
// faces shown, the selection, and every change sent to the people commands.

import { api as defaultApi, type Api } from '../lib/api/commands';
import { failureText } from '../lib/api/call';
import type { FaceOrder, FaceView } from '../lib/api/contract';
import type { FaceOverview, FacePerson, FaceTile } from '../lib/api/types';
import { newRequestCounter } from '../lib/state/request-counter';
import { keepListed, namedList, NO_SELECTION, tidyName, type NamedPerson, type PeopleSort, type Selection } from './rules';

export const FIRST_SHOWN = 60;
export const MORE_SHOWN = 120;

export const VIEW_LABELS: Record<FaceView, string> = { people: 'Named', groups: 'To name', hidden: 'Ignored' };

export class PeopleModel {
  view = $state<FaceView | null>(null);
  overview = $state<FaceOverview | null>(null);
  list = $state<FacePerson[]>([]);
  named = $state<FacePerson[]>([]);
  /** Single faces ("To name"), ignored faces ("Ignored") or the open person's faces. */
  faces = $state<FaceTile[]>([]);
  openId = $state<number | null>(null);
  order = $state<FaceOrder>('doubtful');
  shown = $state(FIRST_SHOWN);
  selection = $state<Selection>(NO_SELECTION);
  sort = $state<PeopleSort>('name');
  loaded = $state(false);
  loadedRev = $state<number | null>(null);
  error = $state<string | null>(null);
  busy = $state(false);
  /** The open person vanished while the face viewer was open: go back once it closes. */
  pendingBack = $state(false);
  viewerOpen = false;
  /** Bumped after a change made on a card: the chooser now at that place opens. */
  chooserAt = $state<{ index: number; n: number } | null>(null);

  private counter = newRequestCounter();
  private before: { shown: number; scroll: number } | null = null;

  /** Run after every successful change (App reloads its people list). */
  onChanged: () => void = () => {};

  constructor(private readonly api: Api = defaultApi) {}

  get open(): FacePerson | null {
    if (this.openId === null) return null;
    return this.list.find((p) => p.id === this.openId) ?? this.named.find((p) => p.id === this.openId) ?? null;
  }

  get choosable(): NamedPerson[] {
    return namedList(this.named, this.openId);
  }

  async load(): Promise<void> {
    const ticket = this.counter.next();
    try {
      const overview = await this.api.face_overview();
      if (!this.counter.isCurrent(ticket)) return;
      const view: FaceView = this.view ?? (overview.people > 0 ? 'people' : 'groups');
      const open = this.openId;
      const limit = this.shown;
      const [list, named, faces] = await Promise.all([
        this.api.list_face_people({ view }),
        view === 'people' ? null : this.api.list_face_people({ view: 'people' }),
        open !== null
          ? this.api.faces_of_person({ personId: open, offset: 0, limit, order: this.order })
          : view === 'groups'
            ? this.api.unsorted_faces({ offset: 0, limit }).then((u) => u.map((f) => f.tile))
            : view === 'hidden'
              ? this.api.ignored_faces({ offset: 0, limit })
              : [],
      ]);
      if (!this.counter.isCurrent(ticket)) return;
      this.overview = overview;
      this.view = view;
      this.list = list;
      this.named = named ?? list;
      this.loadedRev = overview.rev;
      this.loaded = true;
      this.error = null;
      const gone = open !== null && !list.some((p) => p.id === open) && !this.named.some((p) => p.id === open);
      this.faces = gone ? [] : faces;
      this.selection = keepListed(this.selection, this.faces.map((f) => f.id));
      if (gone) {
        if (this.viewerOpen) this.pendingBack = true;
        else this.back();
      }
    } catch (e) {
      if (this.counter.isCurrent(ticket)) this.error = failureText(e);
    }
  }

  showView(view: FaceView): void {
    if (view === this.view && this.openId === null) return;
    this.view = view;
    this.openId = null;
    this.shown = FIRST_SHOWN;
    this.faces = [];
    this.selection = NO_SELECTION;
    void this.load();
  }

  openPerson(id: number, scroll: number): void {
    this.before = { shown: this.shown, scroll };
    this.openId = id;
    this.order = 'doubtful';
    this.shown = FIRST_SHOWN;
    this.faces = [];
    this.selection = NO_SELECTION;
    void this.load();
  }

  /** Back to the view's list; answers the scroll position to restore. */
  back(): number {
    const before = this.before ?? { shown: FIRST_SHOWN, scroll: 0 };
    this.before = null;
    this.openId = null;
    this.pendingBack = false;
    this.shown = before.shown;
    this.faces = [];
    this.selection = NO_SELECTION;
    void this.load();
    return before.scroll;
  }

  setOrder(order: FaceOrder): void {
    if (order === this.order) return;
    this.order = order;
    this.shown = FIRST_SHOWN;
    this.selection = NO_SELECTION;
    void this.load();
  }

  showMore(): void {
    this.shown += MORE_SHOWN;
    void this.load();
  }

  selectAll(): void {
    this.selection = { ids: new Set(this.faces.map((f) => f.id)), anchor: this.selection.anchor };
  }

  clearSelection(): void {
    this.selection = NO_SELECTION;
  }

  get selectedIds(): number[] {
    return this.faces.filter((f) => this.selection.ids.has(f.id)).map((f) => f.id);
  }

  /** Runs one change; on success the selection goes, the page and App's people reload. */
  async change(run: () => Promise<unknown>, cardIndex: number | null = null): Promise<boolean> {
    this.error = null;
    this.busy = true;
    try {
      await run();
    } catch (e) {
      this.error = failureText(e);
      return false;
    } finally {
      this.busy = false;
    }
    this.selection = NO_SELECTION;
    await this.load();
    this.onChanged();
    if (cardIndex !== null) this.chooserAt = { index: cardIndex, n: (this.chooserAt?.n ?? 0) + 1 };
    return true;
  }

  rename(id: number, typed: string, cardIndex: number | null = null): Promise<boolean> {
    const name = tidyName(typed);
    return this.change(() => this.api.rename_person({ id, name }), cardIndex);
  }

  mergeInto(from: number, into: number, cardIndex: number | null = null): Promise<boolean> {
    return this.change(() => this.api.assign_group({ from, into }), cardIndex);
  }

  moveFaces(faceIds: number[], personId: number, cardIndex: number | null = null): Promise<boolean> {
    return this.change(() => this.api.move_faces({ faceIds, personId }), cardIndex);
  }

  newPerson(faceIds: number[], typed: string, cardIndex: number | null = null): Promise<boolean> {
    const name = tidyName(typed);
    return this.change(() => this.api.new_person_from_faces({ faceIds, name }), cardIndex);
  }

  ignoreFaces(faceIds: number[], cardIndex: number | null = null): Promise<boolean> {
    return this.change(() => this.api.ignore_faces({ faceIds }), cardIndex);
  }

  unignoreFaces(faceIds: number[]): Promise<boolean> {
    return this.change(() => this.api.unignore_faces({ faceIds }));
  }

  rejectFaces(faceIds: number[]): Promise<boolean> {
    return this.change(() => this.api.reject_faces({ faceIds }));
  }

  hidePerson(id: number, cardIndex: number | null = null): Promise<boolean> {
    return this.change(() => this.api.hide_person({ id }), cardIndex);
  }

  unhidePerson(id: number): Promise<boolean> {
    return this.change(() => this.api.unhide_person({ id }));
  }

  setCover(person: number, face: number | null): Promise<boolean> {
    return this.change(() => this.api.set_person_cover({ person, face }));
  }

  /** Named candidates for faces or a group; a failure offers none. */
  async candidates(source: { faces: number[] } | { group: number }): Promise<NamedPerson[]> {
    try {
      const list = 'faces' in source
        ? await this.api.suggest_for_faces({ faceIds: source.faces })
        : await this.api.suggest_for_group({ id: source.group });
      return list.filter((c): c is typeof c & { name: string } => !!c.name).map((c) => ({ id: c.person_id, name: c.name }));
    } catch {
      return [];
    }
  }
}
