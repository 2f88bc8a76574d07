// The choice to keep conversations in Keys & Settings: off until chosen, kept in the local store,
// and turning it off asks whether the kept conversations go too.
import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppServices } from "../appServices";
import { OpenQuestion } from "../panelShared/OpenQuestion";
import { KEEP_CONVERSATIONS_KEY, NEWER_VERSION } from "../panelShared/keptConversations";
import { installFakeCore, type FakeCore } from "../test/fakeCore";
import { freshServices, type RefusingStorage } from "../test/panels";
import { renderWithServices } from "../test/services";
import { SettingsPanel } from "./SettingsPanel";

const LABEL = "Keep conversations on this device";
const HINT =
  "Kept per project folder in this app's data folder, with the text of files you attached; API keys are never kept.";
const QUESTION = "Delete the kept conversations too?";

let core: FakeCore;
let services: AppServices;
let storage: RefusingStorage;
let user: ReturnType<typeof userEvent.setup>;

beforeEach(async () => {
  core = installFakeCore();
  ({ services, storage } = await freshServices());
  user = userEvent.setup();
});
afterEach(() => {
  cleanup();
  delete window.__QUILLON__;
});

function show() {
  renderWithServices(
    <>
      <SettingsPanel />
      <OpenQuestion questions={services.questions} />
    </>,
    services,
  );
}

const box = () => screen.getByRole("checkbox", { name: LABEL });

/** A conversation in the fake store, as the chat would have kept it. */
async function keptOne(folder: string, text: string) {
  await services.conversations!.commands.append(`c-${text}`, folder, text, [
    { id: "1", role: "user", shown: text, content: JSON.stringify({ text }) },
  ]);
}

describe("Keeping conversations", () => {
  it("is off at first, says what it keeps, and is stored when turned on", async () => {
    show();
    expect(box()).not.toBeChecked();
    expect(box()).toHaveAccessibleDescription(HINT);
    await user.click(box());
    expect(box()).toBeChecked();
    expect(storage.getItem(KEEP_CONVERSATIONS_KEY)).toBe("true");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    { answer: "Keep them", left: ["c-one", "c-two"] },
    { answer: "Delete", left: [] },
  ])("turned off, asks first with Keep them focused; $answer leaves $left", async ({ answer, left }) => {
    services.conversations!.setKeep(true);
    await keptOne("/p", "one");
    await keptOne("/q", "two");
    show();
    await user.click(box());
    const dialog = await screen.findByRole("dialog", { name: QUESTION });
    expect(within(dialog).getByRole("button", { name: "Keep them" })).toHaveFocus();
    await user.click(within(dialog).getByRole("button", { name: answer }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(box()).not.toBeChecked();
    expect(storage.getItem(KEEP_CONVERSATIONS_KEY)).toBeNull();
    await waitFor(() => expect([...core.conversations.conversations.keys()].sort()).toEqual(left));
  });

  it("Escape at the question keeps the conversations", async () => {
    services.conversations!.setKeep(true);
    await keptOne("/p", "one");
    show();
    await user.click(box());
    await screen.findByRole("dialog", { name: QUESTION });
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.calls("plugin:conversations|delete_conversations")).toEqual([]);
    expect(core.conversations.conversations.size).toBe(1);
  });

  it("says when the kept conversations' file is from a newer version", async () => {
    services.conversations!.setKeep(true);
    core.conversations.failure = NEWER_VERSION;
    show();
    expect(await screen.findByRole("alert")).toHaveTextContent(NEWER_VERSION);
    expect(box()).toBeChecked();
  });

  it("stays off when the local store refuses the choice", async () => {
    storage.refuse = true;
    show();
    await user.click(box());
    expect(box()).not.toBeChecked();
    expect(storage.getItem(KEEP_CONVERSATIONS_KEY)).toBeNull();
  });
});
