// Splits an answer text into paragraphs, numbered steps and points, each made
// of plain and bold runs. The answer is shown from these as text only.

export interface Run {
  text: string;
  bold: boolean;
}

export type Block =
  | { kind: 'paragraph'; runs: Run[] }
  | { kind: 'steps'; items: Run[][] }
  | { kind: 'points'; items: Run[][] };

const INLINE_STEP = /(^|\s)(\d{1,2})[.)]\s+/g;

/** A line with two or more inline steps numbered 1, 2, 3 … is split before each of them. */
function splitSteps(line: string): string[] {
  const starts: number[] = [];
  let want = 1;
  for (const m of line.matchAll(INLINE_STEP)) {
    if (Number(m[2]) !== want) continue;
    starts.push((m.index ?? 0) + m[1].length);
    want++;
  }
  if (starts.length < 2) return [line];
  const pieces = [line.slice(0, starts[0])];
  starts.forEach((s, i) => pieces.push(line.slice(s, starts[i + 1] ?? line.length)));
  return pieces;
}

/** Text between pairs of double asterisks is bold; after an odd last marker the rest is plain. */
export function runsOf(text: string): Run[] {
  const parts = text.split('**');
  const runs: Run[] = [];
  parts.forEach((p, i) => {
    const bold = i % 2 === 1 && i < parts.length - 1;
    if (p === '') return;
    const last = runs[runs.length - 1];
    if (last && last.bold === bold) last.text += p;
    else runs.push({ text: p, bold });
  });
  return runs;
}

const STEP = /^(?:\d{1,2}\.|\d+\))\s+(\S.*)$/s;
const POINT = /^[-•‣◦∙·]\s+(\S.*)$/s;

export function answerBlocks(text: string): Block[] {
  const blocks: Block[] = [];
  for (const line of text.split(/\r?\n/)) {
    for (const raw of splitSteps(line)) {
      const piece = raw.trim();
      if (piece === '') continue;
      const step = STEP.exec(piece);
      const point = step ? null : POINT.exec(piece);
      const last = blocks[blocks.length - 1];
      if (step) {
        if (last?.kind === 'steps') last.items.push(runsOf(step[1]));
        else blocks.push({ kind: 'steps', items: [runsOf(step[1])] });
      } else if (point) {
        if (last?.kind === 'points') last.items.push(runsOf(point[1]));
        else blocks.push({ kind: 'points', items: [runsOf(point[1])] });
      } else {
        blocks.push({ kind: 'paragraph', runs: runsOf(piece) });
      }
    }
  }
  return blocks;
}
