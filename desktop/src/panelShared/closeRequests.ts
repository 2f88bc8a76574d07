// The page's half of the held close: the core learns whenever unsaved changes come or go, and
// when the user closes the window the guard asks its questions before the page answers.
import { answerCloseRequest, CLOSE_REQUESTED_EVENT, listen, setUnsavedChanges, type UnlistenFn } from "../bridge";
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

  let asking = false;
  const stopListening = await listen(CLOSE_REQUESTED_EVENT, () => {
    // A second close while the question is open: the core only needs to hear that the page lives.
    if (asking) {
      void answerCloseRequest("asking").catch(() => undefined);
      return;
    }
    asking = true;
    void (async () => {
      try {
        await answerCloseRequest("asking");
        const close = await guard.confirmLeave();
        await answerCloseRequest(close ? "close" : "stay");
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
