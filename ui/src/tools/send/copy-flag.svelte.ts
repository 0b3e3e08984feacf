// Copies a text to the clipboard and says "Copied" for a moment after.

const SHOWN_MS = 1500;

export class CopyFlag {
  copied = $state(false);
  private timer: ReturnType<typeof setTimeout> | undefined;

  /** Resolves once copied; rejects when the clipboard refused. */
  async copy(text: string): Promise<void> {
    await navigator.clipboard.writeText(text);
    this.copied = true;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => (this.copied = false), SHOWN_MS);
  }

  close() {
    clearTimeout(this.timer);
  }
}
