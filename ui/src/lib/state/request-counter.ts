// Guards overlapping requests of one kind: only the reply of the latest
// request is used.

export interface RequestCounter {
  next(): number;
  isCurrent(n: number): boolean;
}

export function newRequestCounter(): RequestCounter {
  let last = 0;
  return {
    next: () => ++last,
    isCurrent: (n) => n === last,
  };
}
