// The notices shown by the notice bar, in the order they were posted.

export type NoticeKind = 'info' | 'problem' | 'alert' | 'status';

export interface Notice {
  key: string;
  kind: NoticeKind;
  text: string;
  action?: { label: string; title: string; run: () => void };
  dismiss?: () => void;
}

export const INFO_NOTICE_MS = 10_000;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class NoticeStore {
  list = $state<Notice[]>([]);
  private readonly timers = new Map<string, unknown>();

  constructor(private readonly clock: Timers = realTimers) {}

  post(notice: Notice): void {
    this.remove(notice.key);
    this.list = [...this.list, notice];
    if (notice.kind === 'info') {
      this.timers.set(
        notice.key,
        this.clock.set(() => this.remove(notice.key), INFO_NOTICE_MS),
      );
    }
  }

  clear(key: string): void {
    this.remove(key);
  }

  dismiss(key: string): void {
    const notice = this.list.find((n) => n.key === key);
    this.remove(key);
    notice?.dismiss?.();
  }

  private remove(key: string): void {
    const t = this.timers.get(key);
    if (t !== undefined) {
      this.clock.clear(t);
      this.timers.delete(key);
    }
    if (this.list.some((n) => n.key === key)) this.list = this.list.filter((n) => n.key !== key);
  }
}

export const notices = new NoticeStore();
