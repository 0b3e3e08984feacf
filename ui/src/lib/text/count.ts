// Counts and small word helpers shared by every screen.

export function numberText(n: number): string {
  return new Intl.NumberFormat().format(n);
}

/** "1 photo", "1,234 photos": the word for exactly 1, else the plural. */
export function countText(n: number, word: string, plural = `${word}s`): string {
  return `${numberText(n)} ${n === 1 ? word : plural}`;
}

export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
