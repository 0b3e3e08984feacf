// Coordinates as shown under a photo when no place name is known.

function part(value: number, positive: string, negative: string): string {
  return `${Math.abs(value).toFixed(4)}° ${value < 0 ? negative : positive}`;
}

export function coordText(lat: number | null | undefined, lon: number | null | undefined): string {
  if (lat === null || lat === undefined || lon === null || lon === undefined) return '';
  return `${part(lat, 'N', 'S')}, ${part(lon, 'E', 'W')}`;
}
