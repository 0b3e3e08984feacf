// The page sizes a collage can have: the papers of every created picture,
// with the collage's own units.
import { PAPERS, groupsInOrder, type Paper, type PaperGroup } from '../paper-sizes';

export { PAPERS, type Paper, type PaperGroup };

export type Units = 'in' | 'cm';

export function paperGroups(inchRegion: boolean): PaperGroup[] {
  return groupsInOrder(inchRegion);
}

export function paperById(id: string): Paper | undefined {
  return PAPERS.find((p) => p.id === id);
}

export function unitsOf(paper: string): Units {
  return paper === 'letter' || paper.endsWith('in') ? 'in' : 'cm';
}
