import { describe, expect, it } from "vitest";
import { TextBuffer } from "./TextBuffer";

type Step = ["load" | "edit" | "markSaved", string];

describe("TextBuffer", () => {
  it.each<[string, Step[], string, boolean]>([
    ["a read file is clean", [["load", "alpha"]], "alpha", false],
    ["an edit makes it dirty", [["load", "alpha"], ["edit", "alpha!"]], "alpha!", true],
    ["editing back to the saved text makes it clean", [["load", "a"], ["edit", "ab"], ["edit", "a"]], "a", false],
    ["a save of the current text cleans it", [["load", "a"], ["edit", "ab"], ["markSaved", "ab"]], "ab", false],
    [
      "typing during a save leaves it dirty",
      [["load", "a"], ["edit", "ab"], ["edit", "abc"], ["markSaved", "ab"]],
      "abc",
      true,
    ],
    ["a line-end change alone is a change", [["load", "one\r\ntwo"], ["edit", "one\ntwo"]], "one\ntwo", true],
    ["loading again drops the changes", [["load", "a"], ["edit", "ab"], ["load", ""]], "", false],
  ])("%s", (_name, steps, text, dirty) => {
    const buffer = new TextBuffer();
    for (const [operation, value] of steps) buffer[operation](value);
    expect(buffer.getText()).toBe(text);
    expect(buffer.isDirty()).toBe(dirty);
  });

  it("tells its subscribers of every change until they leave", () => {
    const buffer = new TextBuffer();
    const seen: [string, boolean][] = [];
    const leave = buffer.subscribe(() => seen.push([buffer.getText(), buffer.isDirty()]));
    buffer.load("a");
    buffer.edit("ab");
    buffer.markSaved("ab");
    leave();
    buffer.edit("abc");
    expect(seen).toEqual([
      ["a", false],
      ["ab", true],
      ["ab", false],
    ]);
  });
});
