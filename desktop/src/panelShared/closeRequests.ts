// The page's half of the held close: the core learns whenever unsaved changes come or go, and
// when the user closes the window the guard asks its questions before the page answers.
import {
  answerCloseRequest,
  CLOSE_REQUESTED_EVENT,
  closeRequestId,
  listen,
  setUnsavedChanges,
  type UnlistenFn,
} from "../bridge";
import type { UnsavedChangesGuard } from "./unsavedChanges";

/** Runs for the whole run; gives a function that stops it (for tests). */
export async function handleCloseRequests(guard: UnsavedChangesGuard): Promise<UnlistenFn> {
  // Reports are sent in order, so the core ends with the latest. The first is always sent: after a
  // reload of the page the core may still hold the last page's report.
  let reported: boolean | null = null;
  const report = () => {
    const unsaved = guard.getSnapshot();
    if (unsaved === reported) return;
    reported = unsaved;
    void setUnsavedChanges(unsaved).catch(() => undefined);
  };
  const stopReporting = guard.subscribe(report);
  report();

  // One question answers every close pressed while it is open, so its answer names the latest
  // request; a close pressed once it is answered is a new request and asks again.
  let asking = false;
  let latest: number | null = null;
  const stopListening = await listen(CLOSE_REQUESTED_EVENT, ({ payload }) => {
    const request = closeRequestId(payload);
    latest = request;
    // A second close while the question is open: the core only needs to hear that the page lives.
    if (asking) {
      void answerCloseRequest("asking", request).catch(() => undefined);
      return;
    }
    asking = true;
    void (async () => {
      try {
        await answerCloseRequest("asking", request);
        const close = await guard.confirmLeave();
        asking = false;
        await answerCloseRequest(close ? "close" : "stay", latest);
      } catch {
        // The window closed while the answer was on its way (a Save that cleared the last change
        // lets the core close at once), or the core is gone: nothing is left to tell.
      } finally {
        asking = false;
      }
    })();
  });
  return async () => {
    stopReporting();
    await stopListening();
  };
}
