// A write that waits until changes pause: each schedule() restarts the wait,
// flush() runs it at once (when the photo changes or the tool goes away).

export class Later {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly run: () => void,
    private readonly ms: number,
  ) {}

  schedule(): void {
    this.cancel();
    this.timer = setTimeout(() => this.flush(), this.ms);
  }

  flush(): void {
    this.cancel();
    this.run();
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
