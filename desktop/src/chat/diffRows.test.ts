import { describe, expect, it } from "vitest";
import { languageFor } from "../syntax/languages";
import { highlightLines } from "../syntax/syntaxHighlight";
import { colourRows, diffRows, isCut, moreLinesText, type DiffRow } from "./diffRows";

/** Rows as the card shows them: "-a", "+x", or the count of lines left out. */
const shown = (rows: DiffRow[]) =>
  rows.map((row) => (row.kind === "more" ? `(${row.count})` : `${row.kind === "remove" ? "-" : "+"}${row.text}`));

describe("diffRows", () => {
  it.each([
    ["nothing", [], [], 2, []],
    ["groups within the cap, removed lines first", ["a", "b"], ["x", "y"], 2, ["-a", "-b", "+x", "+y"]],
    ["too many removed lines", ["a", "b", "c"], ["x"], 2, ["-a", "-b", "(1)", "+x"]],
    ["too many added lines", [], ["x", "y", "z"], 2, ["+x", "+y", "(1)"]],
    ["both groups cut", ["a", "b", "c", "d"], ["w", "x", "y", "z"], 2, ["-a", "-b", "(2)", "+w", "+x", "(2)"]],
    ["no cap: every line in order", ["a", "b", "c"], ["w", "x", "y"], null, ["-a", "-b", "-c", "+w", "+x", "+y"]],
    ["empty lines, which are lines too", ["", "", ""], [""], 2, ["-", "-", "(1)", "+"]],
  ])("draws %s", (_name, remove, add, cap, rows) => {
    expect(shown(diffRows({ remove, add }, cap))).toEqual(rows);
  });

  it("cuts at 100 of each kind unless told otherwise", () => {
    const lines = (prefix: string, count: number) => Array.from({ length: count }, (_, n) => `${prefix}${n}`);
    const diff = { remove: lines("r", 101), add: lines("a", 100) };
    const rows = shown(diffRows(diff));
    expect(rows).toEqual([...lines("-r", 100), "(1)", ...lines("+a", 100)]);
    expect(isCut(diff)).toBe(true);
    expect(isCut({ remove: lines("r", 100), add: lines("a", 100) })).toBe(false);
  });
});

describe("moreLinesText", () => {
  it.each([
    [1, "… 1 more line"],
    [2, "… 2 more lines"],
    [12345, "… 12,345 more lines"],
  ])("counts %i", (count, text) => {
    expect(moreLinesText(count)).toBe(text);
  });
});

describe("colourRows", () => {
  it("colours removed and added lines each as one text, and leaves the counting rows alone", async () => {
    const python = await languageFor("tool.py")!.load();
    const rows = diffRows({ remove: ['"""Opens', 'the door."""', "x = 1"], add: ["# done", "y = 2"] }, 2);
    const styled = colourRows(rows, (lines) => highlightLines(lines, python)).map((pieces) =>
      pieces === null ? null : pieces.map(({ text, classes }) => (classes ? `[${classes}:${text}]` : text)).join(""),
    );
    expect(styled).toEqual([
      '[tok-string:"""Opens]',
      '[tok-string:the door."""]',
      null,
      "[tok-comment:# done]",
      "y = [tok-number:2]",
    ]);
  });
});
