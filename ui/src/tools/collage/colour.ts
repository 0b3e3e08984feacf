// Colours as the chooser shows them: "#rrggbb" codes, hue/saturation/value,
// and the palette.

export interface Hsv {
  h: number;
  s: number;
  v: number;
}

export const PALETTE: readonly [string, string][] = [
  ['White', '#ffffff'], ['Cream', '#f3ead8'], ['Light grey', '#d9d9d9'], ['Grey', '#9a9a9a'], ['Dark grey', '#4a4a4a'], ['Black', '#000000'],
  ['Light red', '#f8c9c4'], ['Light orange', '#fbe0b8'], ['Light yellow', '#fcf0a6'], ['Light green', '#c3e6cb'], ['Light blue', '#bcd3fb'], ['Light purple', '#d9c3e8'],
  ['Red', '#d93025'], ['Orange', '#f28c28'], ['Yellow', '#f6c90e'], ['Green', '#2e9d4f'], ['Blue', '#2f6fed'], ['Purple', '#8e44ad'],
  ['Dark red', '#8c1d14'], ['Brown', '#a45a0c'], ['Olive', '#8a7300'], ['Dark green', '#145c2d'], ['Navy', '#173f99'], ['Pink', '#e86aa6'],
];

/** A typed code: 3 or 6 hexadecimal digits, with or without "#"; null for anything else. */
export function parseCode(text: string): string | null {
  const t = text.trim().replace(/^#/, '');
  if (/^[0-9a-fA-F]{6}$/.test(t)) return `#${t.toLowerCase()}`;
  if (/^[0-9a-fA-F]{3}$/.test(t)) return `#${[...t.toLowerCase()].map((c) => c + c).join('')}`;
  return null;
}

/** The colour's hue, saturation and value; a grey keeps the hue it is given. */
export function toHsv(code: string, lastHue = 0): Hsv {
  const n = parseInt(code.slice(1), 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((c) => c / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = lastHue;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
    if (h < 0) h += 360;
  }
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

export function toCode({ h, s, v }: Hsv): string {
  const f = (k: number) => {
    const kk = (k + h / 60) % 6;
    return v - v * s * Math.max(0, Math.min(kk, 4 - kk, 1));
  };
  const hex = (x: number) => Math.round(x * 255).toString(16).padStart(2, '0');
  return `#${hex(f(5))}${hex(f(3))}${hex(f(1))}`;
}
