// The held close: the core keeps the window open while the page reports unsaved changes, tells the
// page when the user closes it, and waits (a few seconds at most) for the page's answer.
import { invoke } from "./core";

export const CLOSE_REQUESTED_EVENT = "window://close-requested";

/** "asking" stops the core's deadline while the user answers; "close" and "stay" end the wait. */
export type CloseAnswer = "asking" | "close" | "stay";

export async function setUnsavedChanges(unsaved: boolean): Promise<void> {
  await invoke<null>("set_unsaved_changes", { unsaved });
}

/**
 * `request` is the id of the close request answered, from the event's payload: the core ignores an
 * answer to an earlier request than its latest, which arrives when the user pressed close again
 * while the answer was on its way. Without one the core takes the answer for its latest.
 */
export async function answerCloseRequest(answer: CloseAnswer, request: number | null): Promise<void> {
  await invoke<null>("answer_close_request", request === null ? { answer } : { answer, id: request });
}

/** The id of a close request from the event's payload {"id": N}; null when it carries none. */
export function closeRequestId(payload: unknown): number | null {
  if (typeof payload !== "object" || payload === null) return null;
  const id = (payload as { id?: unknown }).id;
  return typeof id === "number" && Number.isSafeInteger(id) && id >= 0 ? id : null;
}
