// New chat: the transcript starts again from the welcome entry, asking first when it holds edits
// that Undo could still take back.
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { OpenQuestion } from "../panelShared/OpenQuestion";
import { bubbles, chatPanelTest, errorLine, field, sendAndWaitForReply } from "../test/chatPanel";
import { addProviderKey, gate } from "../test/panels";
import { renderWithServices } from "../test/services";
import { ChatPanel } from "./ChatPanel";

const F = "```";
const QUESTION = "Start a new chat? Changes applied in this one can no longer be undone from here.";
const WELCOME = /^Hey! I'm your local coding agent\./;

const t = chatPanelTest({ "a.txt": "old a\n" });
let user: ReturnType<typeof userEvent.setup>;
beforeEach(async () => {
  await addProviderKey(t.services.keys, t.providers.url);
  user = userEvent.setup();
  renderWithServices(
    <>
      <ChatPanel projectRoot="/p" />
      <OpenQuestion questions={t.services.questions} />
    </>,
    t.services,
  );
});

const newChat = () => screen.getByRole("button", { name: "New chat" });
/** The button of the question's answer, once the question shows. */
const answer = async (label: string) =>
  within(await screen.findByRole("dialog", { name: QUESTION })).getByRole("button", { name: label });

async function appliedEdit() {
  t.providers.script(`${F}edit:a.txt\nnew a\n${F}`);
  await sendAndWaitForReply(user, "change a");
  await user.click(screen.getByRole("button", { name: "Apply" }));
  await screen.findByText("Applied");
}

describe("New chat", () => {
  it("starts again at once when nothing applied can be undone, and keeps what is typed", async () => {
    await sendAndWaitForReply(user, "hello");
    await user.type(field(), "next question");
    await user.click(newChat());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bubbles()).toHaveLength(1);
    expect(bubbles()[0]).toMatch(WELCOME);
    expect(field()).toHaveValue("next question");

    await user.clear(field());
    await sendAndWaitForReply(user, "fresh");
    // The model hears nothing of the earlier conversation.
    const body = JSON.parse(t.providers.requests[1].body) as { messages: { role: string; content: string }[] };
    expect(body.messages.filter((message) => message.role !== "system")).toEqual([
      { role: "user", content: "fresh" },
    ]);
  });

  it("asks first when an applied edit can be undone: Cancel keeps everything, New chat starts again", async () => {
    await appliedEdit();
    await user.click(newChat());
    const cancel = await answer("Cancel");
    expect(cancel).toHaveFocus();
    await user.click(cancel);
    expect(screen.getByRole("button", { name: "Undo" })).toBeInTheDocument();
    expect(bubbles()).toHaveLength(3);

    await user.click(newChat());
    await user.click(await answer("New chat"));
    await waitFor(() => expect(bubbles()).toHaveLength(1));
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
    expect(t.core.files.get("/p")!.get("a.txt")).toBe("new a\n");
  });

  it("does not ask once the edit was undone", async () => {
    await appliedEdit();
    await user.click(screen.getByRole("button", { name: "Undo" }));
    await waitFor(() => expect(t.core.files.get("/p")!.get("a.txt")).toBe("old a\n"));
    await user.click(newChat());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bubbles()).toHaveLength(1);
  });

  it("is disabled while a request runs", async () => {
    const listing = gate();
    t.core.handle("list_project_files", async () => {
      await listing.opened;
      return [];
    });
    await user.type(field(), "slow{Enter}");
    expect(newChat()).toBeDisabled();
    listing.open();
    await screen.findByText("Echo: slow");
    expect(newChat()).toBeEnabled();
  });

  it("drops the outcome of an Apply that was still writing when the user started again", async () => {
    t.providers.script(`${F}edit:a.txt\nnew a\n${F}`);
    await sendAndWaitForReply(user, "change a");
    const writing = gate();
    t.core.handle("write_project_file", async (args) => {
      await writing.opened;
      t.core.files.get(String(args.root))!.set(String(args.relative), String(args.content));
      return null;
    });
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await user.click(newChat());
    await user.click(await answer("New chat"));
    writing.open();
    await waitFor(() => expect(t.core.files.get("/p")!.get("a.txt")).toBe("new a\n"));
    expect(bubbles()).toHaveLength(1);
    expect(screen.queryByText("Applied")).toBeNull();
    expect(errorLine()).toBeNull();
  });
});
