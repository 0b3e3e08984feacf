// What the export window shows while an export runs and after it ended.

import type { ExportDone, ExportProgress } from '../../lib/api/types';
import { sizeText } from '../../lib/text/size';
import { itemsText } from './export-rules';

export type Ending = 'running' | 'failed' | 'stopped' | 'complete';

export function ending(running: boolean, result: ExportDone | null): Ending {
  if (running) return 'running';
  const r = result?.report;
  if (!r || r.failed !== null) return 'failed';
  return r.stopped ? 'stopped' : 'complete';
}

export const TITLES: Record<Ending, string> = {
  running: 'Exporting',
  failed: 'Export failed',
  stopped: 'Export stopped',
  complete: 'Export complete',
};

/** The bar's percent: by bytes when their total is known, else by items. */
export function percent(end: Ending, p: ExportProgress | null): number {
  if (end === 'complete') return 100;
  if (!p) return 0;
  const share = p.bytes_total > 0 ? p.bytes_done / p.bytes_total : p.total > 0 ? p.done / p.total : 0;
  return Math.min(100, Math.round(share * 100));
}

/** "{done} of {total}"; once ended, the report's count, since the last progress may be older. */
export function countLine(end: Ending, p: ExportProgress | null, result: ExportDone | null): string {
  const r = result?.report;
  if (end !== 'running' && r) {
    const done = r.exported + r.skipped;
    return `${done} of ${Math.max(done, p?.total ?? 0)}`;
  }
  return p ? `${p.done} of ${p.total}` : 'Starting…';
}

export function resultSentence(result: ExportDone): string {
  const r = result.report;
  if (!r) return result.error ?? 'The export ended.';
  if (r.failed !== null) return `Stopped after ${itemsText(r.exported)}. ${r.failed}`;
  if (r.stopped) return `Stopped after ${itemsText(r.exported)} (${sizeText(r.bytes)}).`;
  const skipped = r.skipped > 0 ? `. ${itemsText(r.skipped)} could not be exported.` : '';
  return `Exported ${itemsText(r.exported)} (${sizeText(r.bytes)}) to ${r.output}${skipped}`;
}

export function statusText(end: Ending, p: ExportProgress | null, result: ExportDone | null): string {
  if (end === 'running') return p?.current || '…';
  if (end === 'complete') return 'Complete';
  if (!result) return 'The export ended.';
  return resultSentence(result);
}

export function copiedText(end: Ending, p: ExportProgress | null, result: ExportDone | null): string {
  const r = result?.report;
  if (end !== 'running' && r) return `${itemsText(r.exported)} (${sizeText(r.bytes)})`;
  if (p) return `${sizeText(p.bytes_done)} of about ${sizeText(p.bytes_total)}`;
  return '…';
}
