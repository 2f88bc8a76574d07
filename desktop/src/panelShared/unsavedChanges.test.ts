import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test/fakeCore";
import { handleCloseRequests } from "./closeRequests";
import { Questions } from "./questions";
import { CANCEL, DONT_SAVE, SAVE, UnsavedChangesGuard } from "./unsavedChanges";

let questions: Questions;
let guard: UnsavedChangesGuard;

beforeEach(() => {
  questions = new Questions();
  guard = new UnsavedChangesGuard(questions);
});

/** Waits for the question on screen and answers it; gives its text. */
async function answer(id: string): Promise<string> {
  await vi.waitFor(() => expect(questions.getSnapshot()).not.toBeNull());
  const question = questions.getSnapshot()!;
  questions.answer(question.key, id);
  return question.text;
}

/** A stand-in for a panel that holds unsaved text of `path` until it is saved or discarded. */
function standInPanel(path: string, options: { saves?: boolean } = {}) {
  const panel = {
    saved: 0,
    discarded: 0,
    registration: guard.register({
      save: async () => {
        panel.saved++;
        if (options.saves === false) return false;
        panel.registration.setUnsaved(null);
        return true;
      },
      discard: () => {
        panel.discarded++;
      },
    }),
  };
  panel.registration.setUnsaved(path);
  return panel;
}

describe("the unsaved changes guard", () => {
  it("lets an action go on at once when nothing is unsaved", async () => {
    const panel = standInPanel("a.txt");
    panel.registration.setUnsaved(null);
    expect(guard.getSnapshot()).toBe(false);
    expect(await guard.confirmLeave()).toBe(true);
    expect(questions.getSnapshot()).toBeNull();
  });

  it.each([
    { answerId: SAVE, saves: true, goesOn: true, saved: 1, discarded: 0 },
    { answerId: SAVE, saves: false, goesOn: false, saved: 1, discarded: 0 },
    { answerId: DONT_SAVE, saves: true, goesOn: true, saved: 0, discarded: 1 },
    { answerId: CANCEL, saves: true, goesOn: false, saved: 0, discarded: 0 },
  ])("answered $answerId (save succeeds: $saves) goes on: $goesOn", async ({ answerId, saves, goesOn, saved, discarded }) => {
    const panel = standInPanel("src/main.ts", { saves });
    const leaving = guard.confirmLeave();
    expect(await answer(answerId)).toBe("Save changes to src/main.ts?");
    expect(await leaving).toBe(goesOn);
    expect(panel.saved).toBe(saved);
    expect(panel.discarded).toBe(discarded);
  });

  it("asks for each panel in turn and stops at the first Cancel", async () => {
    standInPanel("one.txt");
    standInPanel("two.txt");
    standInPanel("three.txt");
    const leaving = guard.confirmLeave();
    expect(await answer(DONT_SAVE)).toBe("Save changes to one.txt?");
    expect(await answer(CANCEL)).toBe("Save changes to two.txt?");
    expect(await leaving).toBe(false);
    expect(questions.getSnapshot()).toBeNull();
  });

  it("tells its subscribers only when the whole changes, and forgets a panel that is gone", () => {
    const heard: boolean[] = [];
    guard.subscribe(() => heard.push(guard.getSnapshot()));
    const first = standInPanel("a.txt");
    const second = standInPanel("b.txt");
    first.registration.setUnsaved("renamed.txt");
    first.registration.setUnsaved(null);
    second.registration.dispose();
    second.registration.setUnsaved("b.txt");
    expect(heard).toEqual([true, false]);
  });
});

describe("close requests", () => {
  let core: FakeCore;
  let stop: () => Promise<void>;
  beforeEach(async () => {
    core = installFakeCore();
    core.handle("set_unsaved_changes", () => null).handle("answer_close_request", () => null);
    stop = await handleCloseRequests(guard);
  });
  afterEach(async () => {
    await stop();
    delete window.__QUILLON__;
  });

  const answers = () => core.calls("answer_close_request").map(({ answer, id }) => `${String(answer)} ${String(id)}`);

  it.each([
    { answerId: DONT_SAVE, last: "close" },
    { answerId: CANCEL, last: "stay" },
  ])("asks the guard at a close and answers $last for the latest request", async ({ answerId, last }) => {
    standInPanel("notes.md");
    core.emit("window://close-requested", { id: 1 });
    await vi.waitFor(() => expect(answers()).toEqual(["asking 1"]));
    // A second close while the question is open only says that the page lives; the question's
    // answer is then the answer to it.
    core.emit("window://close-requested", { id: 2 });
    await vi.waitFor(() => expect(answers()).toEqual(["asking 1", "asking 2"]));
    expect(await answer(answerId)).toBe("Save changes to notes.md?");
    await vi.waitFor(() => expect(answers()).toEqual(["asking 1", "asking 2", `${last} 2`]));
  });

  it("asks again at a close pressed once the question is answered, and answers that request", async () => {
    standInPanel("notes.md");
    // The core's answer to "stay" is held back, as when the user presses close again at once.
    let releaseStay = () => {};
    core.handle("answer_close_request", (args) =>
      args.answer === "stay" ? new Promise<null>((resolve) => (releaseStay = () => resolve(null))) : null,
    );
    core.emit("window://close-requested", { id: 1 });
    expect(await answer(CANCEL)).toBe("Save changes to notes.md?");
    await vi.waitFor(() => expect(answers()).toEqual(["asking 1", "stay 1"]));
    core.emit("window://close-requested", { id: 2 });
    expect(await answer(DONT_SAVE)).toBe("Save changes to notes.md?");
    releaseStay();
    await vi.waitFor(() => expect(answers()).toEqual(["asking 1", "stay 1", "asking 2", "close 2"]));
  });

  it("confirms at once when nothing is unsaved any more", async () => {
    core.emit("window://close-requested", { id: 7 });
    await vi.waitFor(() => expect(answers()).toEqual(["asking 7", "close 7"]));
    expect(questions.getSnapshot()).toBeNull();
  });

  it("answers without an id a request that carries none", async () => {
    core.emit("window://close-requested", null);
    await vi.waitFor(() => expect(core.calls("answer_close_request")).toEqual([{ answer: "asking" }, { answer: "close" }]));
  });
});
