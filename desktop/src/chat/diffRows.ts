// The rows a difference card draws. A whole-file rewrite of a long file differs on thousands of
// lines, and drawing them all makes every redraw of the transcript slow; so a card draws the
// first lines of each kind and says how many it left out, until the user asks for all of them.
import type { LineDiff } from "../agent";
import type { HighlightedLine } from "../syntax/syntaxHighlight";
import type { LineColourer } from "../syntax/useLineColours";

/** Removed lines, and added lines, drawn at most until the user asks for all. */
export const DRAWN_LINES = 100;

export type DiffRow = { kind: "remove" | "add"; text: string } | { kind: "more"; count: number };

/**
 * Every removed line, then every added one, in their order; with a cap, only the first `cap` of
 * each kind, each cut group followed by a row that counts what it left out.
 */
export function diffRows(diff: LineDiff, cap: number | null = DRAWN_LINES): DiffRow[] {
  const rows: DiffRow[] = [];
  for (const kind of ["remove", "add"] as const) {
    const lines = diff[kind];
    const drawn = cap === null ? lines.length : Math.min(lines.length, cap);
    for (let index = 0; index < drawn; index++) rows.push({ kind, text: lines[index] });
    if (drawn < lines.length) rows.push({ kind: "more", count: lines.length - drawn });
  }
  return rows;
}

/** Whether the cap leaves anything out. */
export function isCut(diff: LineDiff, cap: number = DRAWN_LINES): boolean {
  return diff.remove.length > cap || diff.add.length > cap;
}

export function moreLinesText(count: number): string {
  return `… ${count.toLocaleString("en-US")} more ${count === 1 ? "line" : "lines"}`;
}

/**
 * Each row's text in coloured pieces (null for the rows that count what was left out). The removed
 * lines drawn are parsed together as one text, and the added ones likewise, so a comment or a
 * string that spans lines keeps its colour on each.
 */
export function colourRows(rows: DiffRow[], colour: LineColourer): (HighlightedLine | null)[] {
  const coloured: (HighlightedLine | null)[] = rows.map(() => null);
  for (const kind of ["remove", "add"] as const) {
    const indexes = rows.flatMap((row, index) => (row.kind === kind ? [index] : []));
    const lines = colour(indexes.map((index) => (rows[index] as { text: string }).text));
    indexes.forEach((rowIndex, lineIndex) => (coloured[rowIndex] = lines[lineIndex]));
  }
  return coloured;
}
