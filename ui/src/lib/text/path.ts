// Folder paths as shown to the user. Paths come from outside (the file
// system), so these only ever produce text; screens render it as text.

const SEP = /[\\/]/;

function segments(path: string): string[] {
  return path.split(SEP).filter((s) => s !== '');
}

function baseLabel(path: string): string {
  if (path.startsWith('cloud://')) return 'iCloud';
  const segs = segments(path);
  if (segs.length === 0) return path;
  const last = segs[segs.length - 1];
  return segs.length === 1 && /^[A-Za-z]:$/.test(last) ? `${last}\\` : last;
}

function tail(path: string, n: number): string {
  return segments(path).slice(-n).join(' › ');
}

/**
 * The folder's short name: its last segment, or, when another of `others`
 * would get the same name, the shortest tail that tells it apart.
 */
export function folderLabel(path: string, others: readonly string[] = []): string {
  const label = baseLabel(path);
  const rivals = others.filter((o) => o !== path && baseLabel(o) === label);
  if (rivals.length === 0 || path.startsWith('cloud://')) return label;
  const count = segments(path).length;
  for (let n = 2; n <= count; n++) {
    const mine = tail(path, n);
    if (!rivals.some((o) => tail(o, n) === mine)) return mine;
  }
  return path;
}

export function parentFolder(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (i < 0) return '';
  const head = path.slice(0, i);
  if (head === '' || /^[A-Za-z]:$/.test(head)) return path.slice(0, i + 1);
  return head;
}

export function folderStateText(state: string | null | undefined): string {
  if (state === 'disconnected') return 'Not connected';
  if (state === 'missing') return 'Folder not found';
  if (state === 'error') return 'Scan stopped';
  return '';
}

/** The text cut in the middle to at most `max` characters. */
export function middleEllipsis(text: string, max: number): string {
  const chars = Array.from(text);
  if (chars.length <= max) return text;
  const head = Math.ceil((max - 1) / 2);
  const rest = max - 1 - head;
  return `${chars.slice(0, head).join('')}…${rest > 0 ? chars.slice(-rest).join('') : ''}`;
}

/** The last segment of a path: the file's own name. */
export function fileName(path: string): string {
  return segments(path).pop() ?? path;
}
