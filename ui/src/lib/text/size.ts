// Byte sizes and transfer rates, formatted the same way on every screen.

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function sizeText(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(1)} GB`;
}

export function speedText(bytesPerSecond: number): string {
  return `${sizeText(bytesPerSecond)}/s`;
}

export function rateText(r: number, unit: string): string {
  if (r >= 10) return `${Math.round(r)} ${unit}/s`;
  if (r >= 1) return `${r.toFixed(1)} ${unit}/s`;
  return `${Math.round(r * 60)} ${unit}/min`;
}
