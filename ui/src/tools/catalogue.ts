// The tools and the tabs they are grouped in. `built` says whether the tool
// works in this version; the others are listed as coming.

export type ToolGroup = 'send' | 'create' | 'organize' | 'cleanup' | 'transfer';

export interface Tool {
  id: string;
  group: ToolGroup;
  label: string;
  built: boolean;
  /** "self": the tool works on one photo of its own choosing, never on a chosen set. */
  scope?: 'self';
}

export const TOOLS: readonly Tool[] = [
  { id: 'email', group: 'send', label: 'Email', built: true },
  { id: 'print', group: 'send', label: 'Print', built: true },
  { id: 'share', group: 'send', label: 'Share', built: true },
  { id: 'collage', group: 'create', label: 'Collage', built: true },
  { id: 'mosaic', group: 'create', label: 'Photomosaic', built: true, scope: 'self' },
  { id: 'slideshow', group: 'create', label: 'Slideshow', built: true },
  { id: 'edit', group: 'create', label: 'Edit', built: true },
  { id: 'tags', group: 'organize', label: 'Tags', built: false },
  { id: 'dates', group: 'organize', label: 'Fix dates', built: false },
  { id: 'hide', group: 'organize', label: 'Hide', built: false },
  { id: 'move', group: 'organize', label: 'Copy or move to folders', built: false },
  { id: 'duplicates', group: 'cleanup', label: 'Duplicates', built: true },
  { id: 'missing-dates', group: 'cleanup', label: 'Missing dates', built: true },
  { id: 'os', group: 'cleanup', label: 'Desktop and screen saver', built: true },
  { id: 'bursts', group: 'cleanup', label: 'Bursts', built: true },
  { id: 'import', group: 'transfer', label: 'Import', built: true },
  { id: 'sync', group: 'transfer', label: 'Sync', built: true },
  { id: 'export', group: 'transfer', label: 'Export', built: true },
];

export const GROUP_LABELS: Record<Exclude<ToolGroup, 'organize'>, string> = {
  send: 'Send',
  create: 'Create',
  cleanup: 'Clean up',
  transfer: 'Import/Export',
};

export function toolsOf(group: ToolGroup, tools: readonly Tool[] = TOOLS): Tool[] {
  return tools.filter((t) => t.group === group);
}

/** The tab groups that have a tool to show in this version. */
export function shownGroups(tools: readonly Tool[] = TOOLS): ToolGroup[] {
  return (Object.keys(GROUP_LABELS) as ToolGroup[]).filter((g) => tools.some((t) => t.group === g && t.built));
}

/** Whole-library tools: those of Clean up and Import/Export, Export aside. */
export function isWholeLibrary(tool: Tool): boolean {
  return (tool.group === 'cleanup' || tool.group === 'transfer') && tool.id !== 'export';
}

/** The tool to show: the one asked for when it is of the group, else the remembered one, else the first built. */
export function chooseTool(group: ToolGroup, asked: string | null, stored: unknown, tools: readonly Tool[] = TOOLS): Tool | null {
  const mine = toolsOf(group, tools).filter((t) => t.built);
  return mine.find((t) => t.id === asked) ?? mine.find((t) => t.id === stored) ?? mine[0] ?? null;
}

/** Why a tool of the list cannot be chosen for a set of videos alone (the open tool stays usable), or null. */
export function videosOnlyTitle(id: string, current: boolean, items: number, pictures: number): string | null {
  if (current || items === 0 || pictures > 0) return null;
  if (id === 'print') return "Videos can't be printed";
  if (id === 'collage') return "Videos can't go in a collage";
  return null;
}
