// "Go to file"'s narrowing: the query's letters in order anywhere in the path, ranked best first.
// It runs over the whole listing at each keystroke, and a first letter can match nearly every path
// of a large project, so ranking allocates nothing per path: each match gets its rank as small
// numbers in typed arrays, the matches are put in order by counting rather than comparing, and
// where the letters are is worked out only for the rows that are drawn.

export interface FuzzyMatch {
  path: string;
  /** Where the matched letters are in the path (UTF-16 offsets), ascending, for marking. */
  positions: number[];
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

// The ranking reads a listing's paths from one array of their code units, folded as above, laid
// end to end: read there, a path's letters are plain numbers, with no string to look into and no
// folding to redo at every keystroke. Places below are offsets into that array.

/**
 * Forward from `start` (where the first letter is) up to `to`, taking each letter at its first
 * place: the runs of adjacent places this gives (1 when the letters are all consecutive), or -1
 * when some letter is not found.
 */
function forwardRuns(text: Uint16Array, codes: readonly number[], start: number, to: number): number {
  let next = 0;
  let runs = 0;
  let last = -2;
  const letters = codes.length;
  for (let i = start; i < to && next < letters; i++) {
    if (text[i] !== codes[next]) continue;
    if (i !== last + 1) runs++;
    last = i;
    next++;
  }
  return next === letters ? runs : -1;
}

/**
 * Within the file name text[nameStart, to), the start that gives the fewest runs: each place of
 * the first letter is tried, the earliest winning a tie. Packed as (start - nameStart) *
 * (letters + 1) + runs; negative when the name does not hold the query. The name is short, so this
 * stays cheap.
 */
function bestInName(text: Uint16Array, codes: readonly number[], nameStart: number, to: number): number {
  let bestStart = -1;
  let bestRuns = Infinity;
  const first = codes[0];
  for (let start = nameStart; start < to; start++) {
    if (text[start] !== first) continue;
    const runs = forwardRuns(text, codes, start, to);
    if (runs < 0) break; // a later start finds fewer letters still
    if (runs < bestRuns) {
      bestStart = start;
      bestRuns = runs;
      if (runs === 1) break;
    }
  }
  return bestStart < 0 ? -1 : (bestStart - nameStart) * (codes.length + 1) + bestRuns;
}

/**
 * How well the path text[from, to) whose file name starts at `nameStart` matches, lower is better:
 * letters outside the file name first, then runs, packed as outside * (letters + 1) + runs; -1
 * when the path does not match. When the whole query fits in the name, the name's best start
 * decides; otherwise the letters are taken backward from the end, so as many as can be fall in the
 * name.
 */
function rankOf(text: Uint16Array, codes: readonly number[], from: number, nameStart: number, to: number): number {
  // The name first: a query found there is found in the path, which then need not be read whole.
  const inName = bestInName(text, codes, nameStart, to);
  if (inName >= 0) return inName % (codes.length + 1);
  // Taking the letters backward from the end at their first places finds them all exactly when
  // the path holds them in order.
  let next = codes.length - 1;
  let runs = 0;
  let outside = 0;
  let last = -2;
  for (let i = to - 1; i >= from && next >= 0; i--) {
    if (text[i] !== codes[next]) continue;
    if (i + 1 !== last) runs++;
    if (i < nameStart) outside++;
    last = i;
    next--;
  }
  return next >= 0 ? -1 : outside * (codes.length + 1) + runs;
}

/**
 * What the ranking reads of a listing, worked out once per listing (an array, unchanged while it
 * is the same one): the paths' folded code units end to end, where each path and its file name
 * start, and which characters (a bit each) each path holds, in all and in its file name. With the
 * bits, a first letter, which is tried against every path, is ranked from them alone, and a path
 * lacking a character of a longer query is passed over unread.
 */
interface ListingIndex {
  text: Uint16Array;
  /** Where each path starts in `text`; one more than the paths, the last being the end. */
  starts: Uint32Array;
  nameStarts: Uint32Array;
  all: Uint32Array;
  name: Uint32Array;
}

const listingIndexes = new WeakMap<readonly string[], ListingIndex>();

/**
 * A character's bit: each ASCII letter its own (folded), the digits sharing the six left over (a
 * shared bit only lets a path through to be read).
 */
function charBit(code: number): number {
  if (code >= 97 && code <= 122) return 1 << (code - 97);
  if (code >= 48 && code <= 57) return 1 << (26 + ((code - 48) % 6));
  return 0;
}

/** True when a bit stands for this character alone, so that holding the bit is holding it. */
function hasOwnBit(code: number): boolean {
  return code >= 97 && code <= 122;
}

/** The listing's index, worked out now when it is not yet known (the box took the focus). */
export function indexListing(paths: readonly string[]): void {
  listingIndexOf(paths);
}

function listingIndexOf(paths: readonly string[]): ListingIndex {
  const known = listingIndexes.get(paths);
  if (known !== undefined) return known;
  let total = 0;
  for (const path of paths) total += path.length;
  const text = new Uint16Array(total);
  const starts = new Uint32Array(paths.length + 1);
  const nameStarts = new Uint32Array(paths.length);
  const all = new Uint32Array(paths.length);
  const name = new Uint32Array(paths.length);
  let at = 0;
  for (let k = 0; k < paths.length; k++) {
    const path = paths[k];
    starts[k] = at;
    let inAll = 0;
    let inName = 0;
    let nameStart = -1;
    for (let i = path.length - 1; i >= 0; i--) {
      const code = fold(path.charCodeAt(i));
      text[at + i] = code;
      if (code === 47 && nameStart < 0) nameStart = i + 1;
      const bit = charBit(code);
      inAll |= bit;
      if (nameStart < 0) inName |= bit;
    }
    nameStarts[k] = at + (nameStart < 0 ? 0 : nameStart);
    all[k] = inAll;
    name[k] = inName;
    at += path.length;
  }
  starts[paths.length] = at;
  const index = { text, starts, nameStarts, all, name };
  listingIndexes.set(paths, index);
  return index;
}

/** The places (within the path) `rankOf` ranked the k-th path of an index by. */
function positionsOf(index: ListingIndex, k: number, codes: readonly number[]): number[] {
  if (codes.length === 0) return [];
  const { text } = index;
  const from = index.starts[k];
  const to = index.starts[k + 1];
  const nameStart = index.nameStarts[k];
  const inName = bestInName(text, codes, nameStart, to);
  if (inName >= 0) {
    const positions: number[] = [];
    let next = 0;
    const start = nameStart + Math.floor(inName / (codes.length + 1));
    for (let i = start; i < to && next < codes.length; i++) {
      if (text[i] === codes[next]) {
        positions.push(i - from);
        next++;
      }
    }
    return positions;
  }
  const positions = new Array<number>(codes.length);
  let next = codes.length - 1;
  for (let i = to - 1; i >= from && next >= 0; i--) {
    if (text[i] === codes[next]) positions[next--] = i - from;
  }
  return positions;
}

/** The paths a query matched in a listing, best first. */
export interface FuzzyMatches {
  readonly listing: readonly string[];
  readonly query: string;
  readonly length: number;
  path(index: number): string;
  /** Where the query's letters are in the index-th path, for marking; worked out at each call. */
  positions(index: number): number[];
}

class Matches implements FuzzyMatches {
  constructor(
    readonly listing: readonly string[],
    readonly query: string,
    readonly codes: readonly number[],
    /** Indices into the listing, best first. */
    readonly order: Uint32Array,
    /** The same indices in the listing's order. */
    readonly inListing: Uint32Array,
  ) {}

  get length(): number {
    return this.order.length;
  }

  path(index: number): string {
    return this.listing[this.order[index]];
  }

  positions(index: number): number[] {
    return positionsOf(listingIndexOf(this.listing), this.order[index], this.codes);
  }

  /** True when every match of `codes` over `listing` is among these. */
  covers(listing: readonly string[], codes: readonly number[]): boolean {
    if (this.listing !== listing || this.codes.length > codes.length) return false;
    return this.codes.every((code, i) => code === codes[i]);
  }
}

/** The match of one path, or null when the query's letters are not all in it in order. */
export function fuzzyMatch(path: string, query: string): FuzzyMatch | null {
  const codes = foldedCodes(query);
  const index = listingIndexOf([path]);
  if (codes.length > 0 && rankOf(index.text, codes, 0, index.nameStarts[0], path.length) < 0) return null;
  return { path, positions: positionsOf(index, 0, codes) };
}

/**
 * The paths the query matches, best first: all letters in the file name before letters in folders
 * (the fewer outside it the better), consecutive letters before scattered ones, shorter paths
 * first, then the listing's order. An empty query matches every path in the listing's order.
 *
 * `previous` is an earlier answer (the last keystroke's, say): when it was over the same listing
 * and the query extends its query, only its matches are tried. The listing is taken as unchanged
 * while it is the same array.
 */
export function fuzzyFilter(paths: readonly string[], query: string, previous?: FuzzyMatches | null): FuzzyMatches {
  const codes = foldedCodes(query);
  if (codes.length === 0) {
    const all = new Uint32Array(paths.length);
    for (let i = 0; i < all.length; i++) all[i] = i;
    return new Matches(paths, query, codes, all, all);
  }
  const narrowed = previous instanceof Matches && previous.covers(paths, codes) ? previous.inListing : null;

  // Tried in the listing's order, so that the order below is the listing's among equals.
  const candidates = narrowed === null ? paths.length : narrowed.length;
  const { matched, ranks } = scratchFor(candidates);
  const { text, starts, nameStarts, all, name } = listingIndexOf(paths);
  let needed = 0;
  for (const code of codes) needed |= charBit(code);
  // One letter is one run wherever it is: only whether the file name holds it counts (all in the
  // name, 1; one letter outside, 3).
  const single = codes.length === 1 && hasOwnBit(codes[0]);
  let count = 0;
  let longest = 0;
  for (let k = 0; k < candidates; k++) {
    const index = narrowed === null ? k : narrowed[k];
    if ((all[index] & needed) !== needed) continue;
    const from = starts[index];
    const to = starts[index + 1];
    const rank = single ? ((name[index] & needed) !== 0 ? 1 : 3) : rankOf(text, codes, from, nameStarts[index], to);
    if (rank < 0) continue;
    matched[count] = index;
    ranks[count] = rank;
    count++;
    if (to - from > longest) longest = to - from;
  }
  const inListing = matched.slice(0, count);
  return new Matches(paths, query, codes, rankOrder(starts, inListing, ranks, longest), inListing);
}

// Working space of the last filter, kept for the next: a keystroke over a large listing then
// leaves only its answer behind for the collector. One filter runs at a time, so one set serves.
let scratch = { matched: new Uint32Array(0), ranks: new Float64Array(0), buckets: new Uint32Array(0) };

function scratchFor(count: number): typeof scratch {
  if (scratch.matched.length < count) {
    scratch = { matched: new Uint32Array(count), ranks: new Float64Array(count), buckets: new Uint32Array(count) };
  }
  return scratch;
}

// Past this many (rank, length) pairs, a comparison sort is cheaper than counting them; only a
// query of many letters gets there, and it matches few paths.
const MAX_BUCKETS = 1 << 20;

/**
 * `matched` (listing indices, ascending) best first: by rank, then length, then listing index.
 * Rank and length are small, so the matches are counted into one bucket per pair and laid out
 * bucket after bucket, each in the listing's order, without comparing any two.
 */
function rankOrder(starts: Uint32Array, matched: Uint32Array, ranks: Float64Array, longest: number): Uint32Array {
  // Lengths come from where the paths start, read in order, not from the strings, which lie
  // scattered over the heap: at a hundred thousand matches, reaching each cost more than ranking.
  const lengthOf = (index: number) => starts[index + 1] - starts[index];
  const count = matched.length;
  const bucketOf = scratch.buckets;
  const lengths = longest + 1;
  let highest = 0;
  for (let k = 0; k < count; k++) highest = Math.max(highest, ranks[k]);
  const order = new Uint32Array(count);
  const buckets = (highest + 1) * lengths;
  if (buckets > MAX_BUCKETS) {
    const places = Array.from({ length: count }, (_, k) => k);
    places.sort((a, b) => ranks[a] - ranks[b] || lengthOf(matched[a]) - lengthOf(matched[b]) || a - b);
    for (let k = 0; k < count; k++) order[k] = matched[places[k]];
    return order;
  }
  const bucketStarts = new Uint32Array(buckets + 1);
  for (let k = 0; k < count; k++) {
    const bucket = ranks[k] * lengths + lengthOf(matched[k]);
    bucketOf[k] = bucket;
    bucketStarts[bucket + 1]++;
  }
  for (let b = 1; b <= buckets; b++) bucketStarts[b] += bucketStarts[b - 1];
  for (let k = 0; k < count; k++) order[bucketStarts[bucketOf[k]]++] = matched[k];
  return order;
}
