import { describe, expect, it } from "vitest";
import { closedPicker, nextPicker, type PickerAction, type PickerState } from "./pickerState";

const at = (start: number, query: string) => ({ start, end: start + 1 + query.length, query });

function run(...actions: PickerAction[]): PickerState {
  return actions.reduce(nextPicker, closedPicker);
}

describe("the file list of the chat field", () => {
  it.each<[string, PickerAction[], PickerState]>([
    ["an @ word opens it", [{ type: "caret", mention: at(0, "") }], { picker: { by: "mention", mention: at(0, "") }, highlight: 0, dismissed: null }],
    [
      "a longer query starts again at the first row",
      [{ type: "caret", mention: at(0, "") }, { type: "move", by: 1, rows: 3 }, { type: "caret", mention: at(0, "a") }],
      { picker: { by: "mention", mention: at(0, "a") }, highlight: 0, dismissed: null },
    ],
    [
      "Escape keeps that word's list closed",
      [{ type: "caret", mention: at(4, "a") }, { type: "dismiss" }, { type: "caret", mention: at(4, "ab") }],
      { picker: null, highlight: 0, dismissed: 4 },
    ],
    [
      "leaving the word forgets that it was closed",
      [{ type: "caret", mention: at(4, "a") }, { type: "dismiss" }, { type: "caret", mention: null }, { type: "caret", mention: at(4, "a") }],
      { picker: { by: "mention", mention: at(4, "a") }, highlight: 0, dismissed: null },
    ],
    [
      "the button takes over from an @ word, which then stays closed",
      [{ type: "caret", mention: at(2, "") }, { type: "attachButton" }, { type: "caret", mention: at(2, "x") }],
      { picker: { by: "button", search: "" }, highlight: 0, dismissed: 2 },
    ],
    ["a second press of the button closes it", [{ type: "attachButton" }, { type: "attachButton" }], { picker: null, highlight: 0, dismissed: null }],
    [
      "the highlight stays within the rows",
      [{ type: "attachButton" }, { type: "move", by: -1, rows: 2 }, { type: "move", by: 1, rows: 2 }, { type: "move", by: 1, rows: 2 }],
      { picker: { by: "button", search: "" }, highlight: 1, dismissed: null },
    ],
    [
      "a search starts again at the first row",
      [{ type: "attachButton" }, { type: "move", by: 1, rows: 2 }, { type: "search", value: "src" }],
      { picker: { by: "button", search: "src" }, highlight: 0, dismissed: null },
    ],
  ])("%s", (_name, actions, expected) => {
    expect(run(...actions)).toEqual(expected);
  });

  it("gives the same state back when nothing changes, so nothing is drawn again", () => {
    const open = run({ type: "caret", mention: at(0, "a") });
    expect(nextPicker(open, { type: "caret", mention: at(0, "a") })).toBe(open);
    expect(nextPicker(closedPicker, { type: "close" })).toBe(closedPicker);
  });
});
