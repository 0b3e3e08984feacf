// The page sizes a collage can have, in millimetres, in the groups the
// settings show them.

export type Units = 'in' | 'cm';

export interface Paper {
  id: string;
  label: string;
  w: number;
  h: number;
}

export interface PaperGroup {
  label: string;
  papers: Paper[];
}

const INCH = 25.4;
const inches = (w: number, h: number): Paper => ({ id: `${w}x${h}in`, label: `${w} × ${h} in`, w: w * INCH, h: h * INCH });
const cms = (w: number, h: number): Paper => ({ id: `${w}x${h}cm`, label: `${w} × ${h} cm`, w: w * 10, h: h * 10 });

const PRINTS_IN: PaperGroup = {
  label: 'Prints (inches)',
  papers: [
    ...[[4, 6], [5, 7], [8, 10], [8, 12], [11, 14], [12, 18], [16, 20], [16, 24], [20, 24], [20, 30], [24, 36], [30, 40]].map(([w, h]) => inches(w, h)),
    { id: 'letter', label: 'Letter', w: 215.9, h: 279.4 },
  ],
};
const PRINTS_CM: PaperGroup = {
  label: 'Prints (cm)',
  papers: [[10, 15], [13, 18], [15, 20], [20, 30], [30, 40], [40, 50], [50, 70], [60, 90], [70, 100]].map(([w, h]) => cms(w, h)),
};
const POSTERS: PaperGroup = {
  label: 'Posters and frames',
  papers: [
    { id: 'a4', label: 'A4', w: 210, h: 297 },
    { id: 'a3', label: 'A3', w: 297, h: 420 },
    { id: 'a2', label: 'A2', w: 420, h: 594 },
    { id: 'a1', label: 'A1', w: 594, h: 841 },
    { id: 'a0', label: 'A0', w: 841, h: 1189 },
    { id: '61x91cm', label: '61 × 91 cm (frame)', w: 610, h: 910 },
  ],
};
const SQUARE: PaperGroup = {
  label: 'Square (books, calendars)',
  papers: [inches(8, 8), inches(12, 12), cms(20, 20), cms(30, 30)],
};

export const PAPERS: readonly Paper[] = [PRINTS_IN, PRINTS_CM, POSTERS, SQUARE].flatMap((g) => g.papers);

export function paperGroups(inchRegion: boolean): PaperGroup[] {
  return inchRegion ? [PRINTS_IN, PRINTS_CM, POSTERS, SQUARE] : [PRINTS_CM, PRINTS_IN, POSTERS, SQUARE];
}

export function paperById(id: string): Paper | undefined {
  return PAPERS.find((p) => p.id === id);
}

export function unitsOf(paper: string): Units {
  return paper === 'letter' || paper.endsWith('in') ? 'in' : 'cm';
}
