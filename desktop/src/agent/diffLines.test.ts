import { describe, expect, it } from "vitest";
import { diffLines } from "./diffLines";

describe("diffLines", () => {
  it.each([
    ["one changed line", "a\nb\nc", "a\nX\nc", ["X"], ["b"]],
    ["a line inserted at the top", "a\nb", "x\na\nb", ["x", "a", "b"], ["a", "b"]],
    ["identical texts", "a\nb\n", "a\nb\n", [], []],
    ["a final line feed added", "a\nb", "a\nb\n", [""], []],
    ["a new file from the empty text", "", "one\ntwo", ["one", "two"], [""]],
    ["a new file whose first line is empty", "", "\ntwo", ["two"], []],
    ["lines removed at the end", "a\nb\nc", "a", [], ["b", "c"]],
    ["only the line-end style changed", "a\r\nb\r\nc", "a\nb\nc", ["a", "b"], ["a\r", "b\r"]],
    ["everything emptied", "a\nb", "", [""], ["a", "b"]],
  ])("of %s", (_name, oldText, newText, add, remove) => {
    expect(diffLines(oldText, newText)).toEqual({ add, remove });
  });
});
