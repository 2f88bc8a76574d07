// The held close: the core keeps the window open while the page reports unsaved changes, tells the
// page when the user closes it, and waits (a few seconds at most) for the page's answer.
import { invoke } from "./core";

export const CLOSE_REQUESTED_EVENT = "window://close-requested";

/** "asking" stops the core's deadline while the user answers; "close" and "stay" end the wait. */
export type CloseAnswer = "asking" | "close" | "stay";

export async function setUnsavedChanges(unsaved: boolean): Promise<void> {
  await invoke<null>("set_unsaved_changes", { unsaved });
}

export async function answerCloseRequest(answer: CloseAnswer): Promise<void> {
  await invoke<null>("answer_close_request", { answer });
}
