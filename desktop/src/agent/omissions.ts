// Finds the lines of a whole-file edit that stand in for content the model left out ("// ... rest
// of the file unchanged", "# existing code here", a bare "..."). Applying such an edit replaces the
// real lines with that comment. No React here.
//
// A line counts only when the file does not already hold it (a real ellipsis, a Python stub's
// "...", a comment that was there before), and an edit counts only when it is also shorter than
// the file: an edit that keeps every line cannot have dropped any.
import { trimWhiteSpace } from "./editBlocks";

/** A line of an edit that stands in for left-out content. */
export interface Omission {
  /** Counted from 1 in the edit's content. */
  line: number;
  /** The line, trimmed. */
  text: string;
  /** How many lines fewer the edit has than the file. */
  removed: number;
}

/** Line feeds, plus one when the text does not end with one: "" and "a" are 1, "a\n" is 1. */
export function lineCount(text: string): number {
  let count = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count++;
  return text.endsWith("\n") ? count : count + 1;
}

/**
 * The first line of `content` that stands in for left-out content, when `content` also has fewer
 * lines than `current`; undefined otherwise. `path` tells which comment syntaxes the file has.
 */
export function findOmission(path: string, current: string, content: string): Omission | undefined {
  const removed = lineCount(current) - lineCount(content);
  if (removed <= 0) return undefined;
  const styles = commentStyles(path);
  let present: Set<string> | undefined;
  const lines = content.split("\n");
  for (let index = 0; index < lines.length; index++) {
    const text = trimWhiteSpace(lines[index]);
    if (!standsInForContent(text, styles)) continue;
    present ??= new Set(current.split("\n").map(trimWhiteSpace));
    if (present.has(text)) continue;
    return { line: index + 1, text, removed };
  }
  return undefined;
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
  /(?:^|[^a-z])(?:rest of|remaining|unchanged|existing code|as before|keep|keeps|kept|omitted|truncated|elided|etc\.)(?![a-z])/;

function standsInForContent(line: string, styles: readonly CommentStyle[]): boolean {
  if (ELLIPSIS.test(line)) return true;
  for (const style of styles) {
    const body = commentBody(line, style);
    if (body === undefined) continue;
    const words = body.trim().toLowerCase();
    if (words === "") continue;
    if (STARTS_WITH_ELLIPSIS.test(words) || ELIDING_WORDS.test(words)) return true;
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
