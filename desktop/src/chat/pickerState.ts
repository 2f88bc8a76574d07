// The file list of the chat field: whether it is open and by what, its highlighted row, and the
// "@" word the user closed. Pure: the field hands each event in and draws what comes out.
import type { Mention } from "./attachments";

/** Opened by the attach button, with a search field of its own; or by an "@" word in the field. */
export type Picker = { by: "button"; search: string } | { by: "mention"; mention: Mention };

export interface PickerState {
  picker: Picker | null;
  highlight: number;
  /** The start of the "@" word whose list was closed with Escape: it stays closed for that word. */
  dismissed: number | null;
}

export type PickerAction =
  /** The text or the caret moved; the "@" word now around the caret, if any. */
  | { type: "caret"; mention: Mention | null }
  | { type: "attachButton" }
  | { type: "search"; value: string }
  | { type: "move"; by: 1 | -1; rows: number }
  | { type: "close" }
  /** Escape, or a choice refused: closes, and the "@" word it showed stays closed. */
  | { type: "dismiss" };

export const closedPicker: PickerState = { picker: null, highlight: 0, dismissed: null };

function sameMention(a: Mention, b: Mention): boolean {
  return a.start === b.start && a.end === b.end && a.query === b.query;
}

function dismissedWord(state: PickerState): number | null {
  return state.picker?.by === "mention" ? state.picker.mention.start : state.dismissed;
}

export function nextPicker(state: PickerState, action: PickerAction): PickerState {
  const { picker } = state;
  switch (action.type) {
    case "caret": {
      const { mention } = action;
      if (mention === null) {
        if (picker?.by === "mention") return { ...state, picker: null, dismissed: null };
        return state.dismissed === null ? state : { ...state, dismissed: null };
      }
      if (state.dismissed === mention.start || picker?.by === "button") return state;
      if (picker?.by === "mention") {
        if (sameMention(picker.mention, mention)) return state;
        const highlight = picker.mention.query !== mention.query ? 0 : state.highlight;
        return { ...state, picker: { by: "mention", mention }, highlight };
      }
      return { ...state, picker: { by: "mention", mention }, highlight: 0 };
    }
    case "attachButton":
      if (picker?.by === "button") return { ...state, picker: null };
      return { picker: { by: "button", search: "" }, highlight: 0, dismissed: dismissedWord(state) };
    case "search":
      return picker?.by === "button" ? { ...state, picker: { by: "button", search: action.value }, highlight: 0 } : state;
    case "move": {
      if (action.rows === 0) return state;
      const highlight = Math.min(Math.max(state.highlight + action.by, 0), action.rows - 1);
      return highlight === state.highlight ? state : { ...state, highlight };
    }
    case "close":
      return picker === null ? state : { ...state, picker: null };
    case "dismiss":
      return { ...state, picker: null, dismissed: dismissedWord(state) };
  }
}

/** What the list is filtered by. */
export function pickerQuery(picker: Picker | null): string {
  if (picker === null) return "";
  return picker.by === "button" ? picker.search : picker.mention.query;
}
