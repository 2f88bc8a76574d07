import { describe, expect, it } from "vitest";
import { collapsesUnchanged } from "./bubbleText";

describe("collapsesUnchanged", () => {
  it.each([
    ["", true],
    ["One line of prose, with single spaces.", true],
    ["A paragraph.\n\nAnother one.\nAnd a line.", true],
    ["Two  spaces inside", false],
    ["\tA tab first", false],
    ["A tab\tinside", false],
    [" A space first", false],
    ["A space last ", false],
    ["A line ending in a space \nand the next", false],
    ["A line\n    indented as code", false],
    ["A carriage return\r\nbetween lines", false],
  ])("%j: %s", (text, expected) => {
    expect(collapsesUnchanged(text)).toBe(expected);
  });
});
