// "Go to file"'s narrowing: the query's letters in order anywhere in the path, ranked best first.
// It runs over the whole listing at each keystroke, so a path that cannot match is rejected in one
// pass over its characters with nothing allocated; only matching paths get positions.

export interface FuzzyMatch {
  path: string;
  /** Where the matched letters are in the path (UTF-16 offsets), ascending, for marking. */
  positions: number[];
}

interface Ranked extends FuzzyMatch {
  // Lower is better in each, compared in this order, then the listing's order.
  outsideName: number;
  runs: number;
  length: number;
  order: number;
}

/** ASCII letters fold; anything else compares as it is. */
function fold(code: number): number {
  return code >= 65 && code <= 90 ? code + 32 : code;
}

function foldedCodes(query: string): number[] {
  const codes: number[] = [];
  for (let i = 0; i < query.length; i++) codes.push(fold(query.charCodeAt(i)));
  return codes;
}

/** True when every letter of `codes` is found in order in path[from, to). */
function isSubsequence(path: string, codes: readonly number[], from: number, to: number): boolean {
  let next = 0;
  for (let i = from; i < to && next < codes.length; i++) {
    if (fold(path.charCodeAt(i)) === codes[next]) next++;
  }
  return next === codes.length;
}

/** Runs of adjacent positions: 1 when the letters are all consecutive. */
function runsOf(positions: readonly number[]): number {
  let runs = positions.length === 0 ? 0 : 1;
  for (let i = 1; i < positions.length; i++) if (positions[i] !== positions[i - 1] + 1) runs++;
  return runs;
}

/** Forward from `start` (where the first letter is), taking each letter at its first place. */
function forwardFrom(path: string, codes: readonly number[], start: number): number[] | null {
  const positions: number[] = [];
  let next = 0;
  for (let i = start; i < path.length && next < codes.length; i++) {
    if (fold(path.charCodeAt(i)) === codes[next]) {
      positions.push(i);
      next++;
    }
  }
  return next === codes.length ? positions : null;
}

/**
 * The fewest runs in the file name: each place of the first letter in it is tried as the start, the
 * earliest winning a tie. The name is short, so this stays cheap.
 */
function bestInName(path: string, codes: readonly number[], nameStart: number): number[] {
  let best: number[] | null = null;
  let bestRuns = Infinity;
  for (let start = nameStart; start < path.length; start++) {
    if (fold(path.charCodeAt(start)) !== codes[0]) continue;
    const positions = forwardFrom(path, codes, start);
    if (positions === null) break; // a later start finds fewer letters still
    const runs = runsOf(positions);
    if (runs < bestRuns) {
      best = positions;
      bestRuns = runs;
      if (runs === 1) break;
    }
  }
  return best!;
}

/** Backward from the end, so as many letters as can be fall in the file name. */
function backward(path: string, codes: readonly number[]): number[] {
  const positions = new Array<number>(codes.length);
  let next = codes.length - 1;
  for (let i = path.length - 1; i >= 0 && next >= 0; i--) {
    if (fold(path.charCodeAt(i)) === codes[next]) positions[next--] = i;
  }
  return positions;
}

function rank(path: string, codes: readonly number[], order: number): Ranked | null {
  if (!isSubsequence(path, codes, 0, path.length)) return null;
  const nameStart = path.lastIndexOf("/") + 1;
  let positions: number[];
  let outsideName = 0;
  if (isSubsequence(path, codes, nameStart, path.length)) positions = bestInName(path, codes, nameStart);
  else {
    positions = backward(path, codes);
    for (const position of positions) if (position < nameStart) outsideName++;
  }
  return { path, positions, outsideName, runs: runsOf(positions), length: path.length, order };
}

function compare(a: Ranked, b: Ranked): number {
  return a.outsideName - b.outsideName || a.runs - b.runs || a.length - b.length || a.order - b.order;
}

/** The match of one path, or null when the query's letters are not all in it in order. */
export function fuzzyMatch(path: string, query: string): FuzzyMatch | null {
  if (query === "") return { path, positions: [] };
  const ranked = rank(path, foldedCodes(query), 0);
  return ranked === null ? null : { path: ranked.path, positions: ranked.positions };
}

/**
 * The paths the query matches, best first: all letters in the file name before letters in folders
 * (the fewer outside it the better), consecutive letters before scattered ones, shorter paths
 * first, then the listing's order. An empty query matches every path in the listing's order.
 */
export function fuzzyFilter(paths: readonly string[], query: string): FuzzyMatch[] {
  if (query === "") return paths.map((path) => ({ path, positions: [] }));
  const codes = foldedCodes(query);
  const ranked: Ranked[] = [];
  for (let i = 0; i < paths.length; i++) {
    const match = rank(paths[i], codes, i);
    if (match !== null) ranked.push(match);
  }
  ranked.sort(compare);
  return ranked;
}
