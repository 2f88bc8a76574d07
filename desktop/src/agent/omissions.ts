// Finds the lines of a whole-file edit that stand in for content the model left out ("// ... rest
// of the file unchanged", "# existing code here", a bare "..."). Applying such an edit replaces the
// real lines with that comment. No React here.
//
// A line counts only when the file does not already hold it (a real ellipsis, a Python stub's
// "...", a comment that was there before), and only when it stands where the edit removes lines of
// the file: a placeholder is judged by what it stands in for, not by the edit's total length. An
// edit that adds lines elsewhere can still drop a whole section at its placeholder, and one that is
// shorter only because it removed a function on purpose loses nothing at a comment it added.
import { trimWhiteSpace } from "./editBlocks";

/** A line of an edit that stands in for left-out content. */
export interface Omission {
  /** Counted from 1 in the edit's content. */
  line: number;
  /** The line, trimmed. */
  text: string;
  /** How many lines of the file the edit removes where that line stands. */
  removed: number;
}

/** Line feeds, plus one when the text does not end with one: "" and "a" are 1, "a\n" is 1. */
export function lineCount(text: string): number {
  let count = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count++;
  return text.endsWith("\n") ? count : count + 1;
}

/**
 * The first line of `content` that stands in for left-out content of `current` and stands where
 * the edit removes at least one of its lines; undefined when there is none. `path` tells which
 * comment syntaxes the file has.
 */
export function findOmission(path: string, current: string, content: string): Omission | undefined {
  const styles = commentStyles(path);
  const lines = content.split("\n").map(trimWhiteSpace);
  let present: Set<string> | undefined;
  const candidates: number[] = [];
  for (let index = 0; index < lines.length; index++) {
    if (!standsInForContent(lines[index], styles)) continue;
    present ??= new Set(current.split("\n").map(trimWhiteSpace));
    if (!present.has(lines[index])) candidates.push(index);
  }
  if (candidates.length === 0) return undefined;
  const regions = changedRegions(current.split("\n").map(trimWhiteSpace), lines);
  for (const index of candidates) {
    const region = regions.find((changed) => changed.editStart <= index && index < changed.editEnd);
    const removed = region === undefined ? 0 : region.currentEnd - region.currentStart;
    if (removed > 0) return { line: index + 1, text: lines[index], removed };
  }
  return undefined;
}

/** Lines [currentStart, currentEnd) of the file replaced by lines [editStart, editEnd) of the edit. */
interface ChangedRegion {
  currentStart: number;
  currentEnd: number;
  editStart: number;
  editEnd: number;
}

/**
 * Where the edit differs from the file, line by line: the lines both share at their ends are
 * matched, then lines that occur once on each side, in an order both keep, anchor the rest, and
 * the parts between the anchors are matched again the same way. Unlike the preview's positional
 * comparison, a line inserted near the top does not make every later line differ, so a
 * placeholder's region holds what it stands in for. A region may be empty on one side.
 */
function changedRegions(current: readonly string[], edit: readonly string[]): ChangedRegion[] {
  const regions: ChangedRegion[] = [];
  const pending: [number, number, number, number][] = [[0, current.length, 0, edit.length]];
  for (let range = pending.pop(); range !== undefined; range = pending.pop()) {
    let [currentStart, currentEnd, editStart, editEnd] = range;
    while (currentStart < currentEnd && editStart < editEnd && current[currentStart] === edit[editStart]) {
      currentStart++;
      editStart++;
    }
    while (currentEnd > currentStart && editEnd > editStart && current[currentEnd - 1] === edit[editEnd - 1]) {
      currentEnd--;
      editEnd--;
    }
    if (currentStart === currentEnd && editStart === editEnd) continue;
    const anchors =
      currentStart === currentEnd || editStart === editEnd
        ? []
        : uniqueAnchors(current, currentStart, currentEnd, edit, editStart, editEnd);
    if (anchors.length === 0) {
      regions.push({ currentStart, currentEnd, editStart, editEnd });
      continue;
    }
    let [previousCurrent, previousEdit] = [currentStart, editStart];
    for (const [atCurrent, atEdit] of anchors) {
      pending.push([previousCurrent, atCurrent, previousEdit, atEdit]);
      [previousCurrent, previousEdit] = [atCurrent + 1, atEdit + 1];
    }
    pending.push([previousCurrent, currentEnd, previousEdit, editEnd]);
  }
  return regions;
}

/**
 * Pairs of positions of lines that occur exactly once in each range, the longest run of them that
 * is in order on both sides, in that order.
 */
function uniqueAnchors(
  current: readonly string[],
  currentStart: number,
  currentEnd: number,
  edit: readonly string[],
  editStart: number,
  editEnd: number,
): [number, number][] {
  const inCurrent = new Map<string, number>();
  for (let index = currentStart; index < currentEnd; index++) {
    inCurrent.set(current[index], inCurrent.has(current[index]) ? -1 : index);
  }
  const inEdit = new Map<string, number>();
  for (let index = editStart; index < editEnd; index++) {
    inEdit.set(edit[index], inEdit.has(edit[index]) ? -1 : index);
  }
  const pairs: [number, number][] = [];
  for (const [line, atEdit] of inEdit) {
    const atCurrent = inCurrent.get(line);
    if (atEdit >= 0 && atCurrent !== undefined && atCurrent >= 0) pairs.push([atCurrent, atEdit]);
  }
  pairs.sort((one, other) => one[1] - other[1]);
  return longestRisingRun(pairs);
}

/** The longest subsequence of `pairs` (in edit order) whose file positions rise too. */
function longestRisingRun(pairs: readonly [number, number][]): [number, number][] {
  // Patience sorting: tails[k] is the pair ending the best run of length k + 1 found so far.
  const tails: number[] = [];
  const before: number[] = new Array<number>(pairs.length);
  for (let index = 0; index < pairs.length; index++) {
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (pairs[tails[middle]][0] < pairs[index][0]) low = middle + 1;
      else high = middle;
    }
    before[index] = low > 0 ? tails[low - 1] : -1;
    tails[low] = index;
  }
  const run: [number, number][] = [];
  for (let index = tails.length > 0 ? tails[tails.length - 1] : -1; index >= 0; index = before[index]) {
    run.push(pairs[index]);
  }
  return run.reverse();
}

type CommentStyle = "slashes" | "hash" | "block" | "markup" | "dashes" | "semicolon";

const ALL_STYLES: readonly CommentStyle[] = ["slashes", "hash", "block", "markup", "dashes", "semicolon"];
const C_LIKE: readonly CommentStyle[] = ["slashes", "block"];
const HASH: readonly CommentStyle[] = ["hash"];
const MARKUP: readonly CommentStyle[] = ["markup"];

/**
 * Only the syntaxes a file's language has: "--remaining;" is a decrement in JavaScript, "#define
 * KEEP" is no comment in C, and "# Remaining work" is a heading in Markdown.
 */
const STYLES_BY_EXTENSION: Record<string, readonly CommentStyle[]> = {
  ...each(
    "c h cc cpp cxx hpp hh cs java kt kts go rs swift scala dart js jsx mjs cjs ts tsx mts cts groovy gradle zig proto json5 jsonc scss less",
    C_LIKE,
  ),
  css: ["block"],
  php: ["slashes", "hash", "block"],
  ...each("py pyi rb sh bash zsh fish yaml yml toml r pl pm ps1 nix tf cmake mk conf properties gitignore env", HASH),
  ...each("ini cfg", ["hash", "semicolon"]),
  ...each("sql", ["dashes", "block"]),
  ...each("lua hs elm", ["dashes"]),
  ...each("lisp clj cljs el scm asm s", ["semicolon"]),
  ...each("html htm xhtml xml svg md markdown", MARKUP),
  ...each("vue svelte astro", ["markup", "slashes", "block"]),
  ...each("txt rst csv", []),
};

const STYLES_BY_NAME: Record<string, readonly CommentStyle[]> = {
  makefile: HASH,
  dockerfile: HASH,
  cmakelists: HASH,
};

function each(extensions: string, styles: readonly CommentStyle[]): Record<string, readonly CommentStyle[]> {
  return Object.fromEntries(extensions.split(" ").map((extension) => [extension, styles]));
}

/** A file of unknown kind may use any of them. */
function commentStyles(path: string): readonly CommentStyle[] {
  const name = path.slice(path.lastIndexOf("/") + 1).toLowerCase();
  const dot = name.lastIndexOf(".");
  if (dot < 0) return STYLES_BY_NAME[name] ?? ALL_STYLES;
  const extension = name.slice(dot + 1);
  return STYLES_BY_EXTENSION[extension] ?? STYLES_BY_NAME[name.slice(0, dot)] ?? ALL_STYLES;
}

const ELLIPSIS = /^(?:\.{3,}|…)$/;
const STARTS_WITH_ELLIPSIS = /^(?:\.{3}|…)/;
/** Words that say the rest is kept or was left out, each a whole word or phrase. */
const ELIDING_WORDS =
  /(?:^|[^a-z])(?:rest of|remaining|unchanged|existing code|as before|omitted|truncated|elided|etc\.)(?![a-z])/;
/**
 * "Keep" stands in for content only beside a word of elision: "keep the rest", "existing tests
 * kept"; "keep in sync with server.py" and "keeps the count of open tabs" describe the code.
 */
const KEEP = /(?:^|[^a-z])(?:keep|keeps|kept)(?![a-z])/;
const ELIDING_WITH_KEEP = /(?:^|[^a-z])(?:rest|unchanged|as before|existing|same)(?![a-z])/;
/** Documentation comments describe the code after them; they never stand in for any. */
const DOC_COMMENT = /^(?:\/\*\*|\/\/\/|""")/;

function standsInForContent(line: string, styles: readonly CommentStyle[]): boolean {
  if (ELLIPSIS.test(line)) return true;
  if (DOC_COMMENT.test(line)) return false;
  for (const style of styles) {
    const body = commentBody(line, style);
    if (body === undefined) continue;
    const words = body.trim().toLowerCase();
    if (words === "") continue;
    if (STARTS_WITH_ELLIPSIS.test(words) || ELIDING_WORDS.test(words)) return true;
    if (KEEP.test(words) && ELIDING_WITH_KEEP.test(words)) return true;
  }
  return false;
}

/** The text of a line that is a whole comment in this syntax; undefined when it is not one. */
function commentBody(line: string, style: CommentStyle): string | undefined {
  switch (style) {
    case "slashes":
      return line.startsWith("//") ? line.replace(/^\/+/, "") : undefined;
    case "hash":
      return line.startsWith("#") ? line.replace(/^#+/, "") : undefined;
    case "dashes":
      return line.startsWith("--") ? line.replace(/^-+/, "") : undefined;
    case "semicolon":
      return line.startsWith(";") ? line.replace(/^;+/, "") : undefined;
    case "block":
      // JSX writes a comment among elements as {/* … */}.
      if (line.startsWith("{/*") && line.endsWith("*/}")) return line.slice(3, -3);
      if (!line.startsWith("/*")) return undefined;
      return line.endsWith("*/") && line.length >= 4 ? line.slice(2, -2) : line.slice(2);
    case "markup":
      if (!line.startsWith("<!--")) return undefined;
      return line.endsWith("-->") && line.length >= 7 ? line.slice(4, -3) : line.slice(4);
  }
}
