// Kept conversations in the chat: kept as the turns are answered while the choice is on (never
// while it is off), listed under History, reopened and continued with the same history, searched
// and deleted.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OpenQuestion } from "../panelShared/OpenQuestion";
import { bubbles, chatPanelTest, field, sendAndWaitForReply } from "../test/chatPanel";
import { addProviderKey, gate } from "../test/panels";
import { renderWithServices } from "../test/services";
import { ChatPanel } from "./ChatPanel";
import { keptEntry } from "./keptEntries";

const F = "```";
const KEY = "sk-test-0123456789";
const APPEND = "plugin:conversations|append_conversation_entries";
/** The chat's own writes, the test's set-up left out. */
const chatAppends = () => t.core.calls(APPEND).filter((call) => call.folder === "/p");
const REPLACE = "plugin:conversations|replace_conversation_entry";
const LOAD = "plugin:conversations|load_conversation";

const t = chatPanelTest({ "a.txt": "old a\n" });
let user: ReturnType<typeof userEvent.setup>;

beforeEach(async () => {
  await addProviderKey(t.services.keys, t.providers.url, { key: KEY });
  user = userEvent.setup();
});

function show(keep = true, onOpenFolder?: (folder: string) => Promise<boolean>) {
  if (keep) t.services.conversations!.setKeep(true);
  renderWithServices(
    <>
      <ChatPanel projectRoot="/p" {...(onOpenFolder !== undefined && { onOpenFolder })} />
      <OpenQuestion questions={t.services.questions} />
    </>,
    t.services,
  );
}

const history = () => screen.getByRole("button", { name: "History" });
const keptRows = () => within(screen.getByRole("list", { name: "Kept conversations" })).queryAllByRole("listitem");

/** The kept entries' contents of the only kept conversation, parsed. */
function keptEntries(): { id: string; role: string; entry: Record<string, unknown>; sent: Record<string, unknown> }[] {
  const [conversation] = [...t.core.conversations.conversations.values()];
  return conversation.entries.map(({ id, role, content }) => ({
    id,
    role,
    ...(JSON.parse(content) as { entry: Record<string, unknown>; sent: Record<string, unknown> }),
  }));
}

/** The messages of the nth provider request as JSON text, the system prompt left out. */
function sentText(index: number): string {
  const body = JSON.parse(t.providers.requests[index].body) as { messages: { role: string }[] };
  return JSON.stringify(body.messages.filter((message) => message.role !== "system"));
}

/** Opens History and reopens the conversation of that title. */
async function reopen(title: string) {
  await user.click(history());
  await user.click(await screen.findByRole("button", { name: new RegExp(`^${title}`) }));
  await waitFor(() => expect(screen.queryByRole("list", { name: "Kept conversations" })).toBeNull());
}

describe("Keeping the conversation", () => {
  it("keeps nothing and offers no History while the choice is off", async () => {
    show(false);
    await sendAndWaitForReply(user, "hello");
    expect(screen.queryByRole("button", { name: "History" })).toBeNull();
    expect(chatAppends()).toEqual([]);
  });

  it("keeps each turn once its answer is in, in one write, and a card again when it is applied", async () => {
    show();
    const listing = gate();
    t.core.handle("list_project_files", async () => {
      await listing.opened;
      return ["a.txt"];
    });
    t.providers.script(`${F}edit:a.txt\nnew a\n${F}`);
    await user.type(field(), `change a, my key is ${KEY}{Enter}`);
    await screen.findByText(/change a/);
    // The question is on screen, its answer not yet: nothing is kept part way.
    expect(chatAppends()).toEqual([]);
    listing.open();
    await screen.findByRole("button", { name: "Apply" });
    await waitFor(() => expect(chatAppends()).toHaveLength(1));
    await sendAndWaitForReply(user, "thanks");
    await waitFor(() => expect(chatAppends()).toHaveLength(2));
    const [first, second] = chatAppends() as { title: string; folder: string; entries: { role: string }[] }[];
    expect(first.folder).toBe("/p");
    expect(first.title).toBe("change a, my key is sk-t…6789");
    expect(first.entries.map((entry) => entry.role)).toEqual(["user", "assistant"]);
    expect(second.entries.map((entry) => entry.role)).toEqual(["user", "assistant"]);
    // The key value is masked in every text kept, what was sent for the entry included.
    expect(t.core.conversations.allText()).not.toContain(KEY);

    await user.click(screen.getByRole("button", { name: "Apply" }));
    await screen.findByText("Applied");
    await waitFor(() => expect(t.core.calls(REPLACE)).toHaveLength(1));
    const reply = keptEntries()[1].entry;
    expect(reply).toMatchObject({ applied: true, madeWith: { label: "test", model: "m", format: "responses" } });
    expect(reply).not.toHaveProperty("written");
    expect(reply.edits).toEqual([{ path: "a.txt", content: "new a\n", previousContent: "old a\n" }]);
  });

  it("keeps a streamed reply only once it is stopped, with what had arrived", async () => {
    const streaming = await addProviderKey(t.services.keys, t.providers.url, { streamReplies: true, label: "streaming" });
    t.services.keys.setActiveKey(streaming.id);
    show();
    t.providers.script({ text: "The first words, and the rest of them.", pieceLength: 6, holdLast: true });
    await user.type(field(), "tell me{Enter}");
    await screen.findByText(/The first words/);
    expect(chatAppends()).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(chatAppends()).toHaveLength(1));
    const [, reply] = keptEntries();
    expect(reply.entry).toMatchObject({ stopped: true });
    expect(reply.sent).toEqual({ role: "assistant" });
    expect(String(reply.entry.content)).toMatch(/^The first words/);
  });

  it("says once that the conversation could not be kept, and the chat keeps working", async () => {
    show();
    t.core.conversations.failure = "database or disk is full";
    await sendAndWaitForReply(user, "one");
    await sendAndWaitForReply(user, "two");
    expect(await screen.findAllByText("Could not keep this conversation: database or disk is full.")).toHaveLength(1);
    expect(bubbles().slice(1)).toEqual(["one", "Echo: one", "two", "Echo: two"]);
    // The store answers again: the turns not kept go with the next one.
    t.core.conversations.failure = null;
    await sendAndWaitForReply(user, "three");
    await waitFor(() => expect(keptEntries()).toHaveLength(6));
  });

  it("shows the store's notice about its file once", async () => {
    show();
    const notice = "Kept conversations could not be read; the damaged file was moved aside.";
    t.core.conversations.notice = notice;
    await sendAndWaitForReply(user, "one");
    await screen.findByText(notice);
    await user.click(screen.getByRole("button", { name: "New chat" }));
    t.core.conversations.notice = notice;
    await sendAndWaitForReply(user, "two");
    await waitFor(() => expect(chatAppends()).toHaveLength(2));
    expect(screen.queryByText(notice)).toBeNull();
  });
});

describe("History", () => {
  it("lists this folder's conversations, reopens one as it was and sends the same history", async () => {
    await t.services.conversations!.commands.append("elsewhere", "/q", "other folder's", [
      { id: "1", role: "user", shown: "x", content: "{}" },
    ]);
    show();
    await sendAndWaitForReply(user, "first question");
    await sendAndWaitForReply(user, "second question");
    await waitFor(() => expect(chatAppends()).toHaveLength(2));
    const shownBefore = bubbles();
    await user.click(screen.getByRole("button", { name: "New chat" }));

    await user.click(history());
    await waitFor(() => expect(keptRows()).toHaveLength(1));
    expect(keptRows()[0]).toHaveTextContent(/^first question.* · 2 turns/);
    await user.click(within(keptRows()[0]).getByRole("button", { name: /^first question/ }));
    await waitFor(() => expect(bubbles()).toEqual(shownBefore));

    await sendAndWaitForReply(user, "third question");
    // Byte for byte what the second request sent, its answer, and the new question.
    expect(sentText(2)).toBe(
      `${sentText(1).slice(0, -1)},{"role":"assistant","content":"Echo: second question"},{"role":"user","content":"third question"}]`,
    );
    await waitFor(() => expect(chatAppends()).toHaveLength(3));
    expect(t.core.conversations.conversations.size).toBe(2);
  });

  it("reopens a long conversation by its last page, draws earlier entries a page at a time, and continues it whole", async () => {
    const entries = Array.from({ length: 120 }, (_, at) =>
      keptEntry({ id: `e${at}`, role: at % 2 === 0 ? "user" : "assistant", content: `entry ${at}`, projectRoot: "/p" }, []),
    );
    const texts = entries.map((_, at) => `entry ${at}`);
    await t.services.conversations!.commands.append("long", "/p", "a long one", entries);
    const earlier = gate();
    t.core.conversations.earlierHeld = earlier.opened;
    show();
    await reopen("a long one");
    // The welcome and 120 entries: the last 20 were read for the first frame, which draws them all.
    await waitFor(() => expect(bubbles()).toEqual(texts.slice(100)));
    await waitFor(() => expect(t.core.calls(LOAD)).toEqual([{ id: "long", last: 20 }, { id: "long", before: 100 }]));
    // Earlier entries still on their way are drawn once they are in.
    await user.click(screen.getByRole("button", { name: "Show 50 earlier messages (101 not shown)" }));
    expect(bubbles()).toEqual(texts.slice(100));
    // A send waits for them: the model gets the whole conversation.
    await user.type(field(), "go on{Enter}");
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(bubbles()).toEqual(texts.slice(100));
    expect(t.providers.requests).toHaveLength(0);
    earlier.open();
    await screen.findByText("Echo: go on");
    expect(bubbles()).toEqual([...texts.slice(50), "go on", "Echo: go on"]);
    expect(sentText(0)).toBe(
      JSON.stringify([
        ...texts.map((content, at) => ({ role: at % 2 === 0 ? "user" : "assistant", content })),
        { role: "user", content: "go on" },
      ]),
    );
    await user.click(screen.getByRole("button", { name: "Show 50 earlier messages (51 not shown)" }));
    await user.click(screen.getByRole("button", { name: "Show the earlier message" }));
    expect(bubbles().slice(1)).toEqual([...texts, "go on", "Echo: go on"]);
    expect(screen.queryByRole("button", { name: /earlier message/ })).toBeNull();
    // Only the new turn is kept: the reopened entries were there already.
    await waitFor(() => expect(chatAppends()).toHaveLength(2));
    expect((chatAppends()[1].entries as { content: string }[]).map((entry) => JSON.parse(entry.content).entry.content)).toEqual([
      "go on",
      "Echo: go on",
    ]);

    // Another conversation starts again from its end.
    await user.click(screen.getByRole("button", { name: "New chat" }));
    await reopen("a long one");
    await waitFor(() => expect(screen.getByRole("button", { name: /earlier messages/ })).toBeInTheDocument());
  });

  describe("a conversation of long replies", () => {
    // Frames come when the test says; scrolls to the end are counted.
    const frames: FrameRequestCallback[] = [];
    const scrolls = vi.fn();
    beforeEach(() => {
      vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
      vi.stubGlobal("cancelAnimationFrame", (handle: number) => {
        delete frames[handle - 1];
      });
      Element.prototype.scrollIntoView = scrolls;
    });
    afterEach(() => {
      vi.unstubAllGlobals();
      delete (Element.prototype as Partial<Element>).scrollIntoView;
      frames.length = 0;
      scrolls.mockReset();
    });
    const frame = () =>
      act(() => {
        for (const callback of frames.splice(0)) callback?.(performance.now());
      });

    it("draws what fills a window first, the rest of its page a window at a time, and leaves the view alone as earlier entries come in", async () => {
      const texts = Array.from({ length: 60 }, (_, at) => `entry ${at} ${"words ".repeat(400)}`.trim());
      const entries = texts.map((content, at) =>
        keptEntry({ id: `e${at}`, role: at % 2 === 0 ? "user" : "assistant", content, projectRoot: "/p" }, []),
      );
      await t.services.conversations!.commands.append("long", "/p", "long replies", entries);
      const earlier = gate();
      t.core.conversations.earlierHeld = earlier.opened;
      show();
      await reopen("long replies");
      // Some 2,400 characters each: the last three fill a tall window. The last 20 were read.
      await waitFor(() => expect(bubbles()).toEqual(texts.slice(57)));
      // Then as much again above, two frames on, and twice as much a frame until the page is
      // drawn, waiting for the entries still on their way; those are asked for after the first.
      await frame();
      expect(bubbles()).toEqual(texts.slice(57));
      await waitFor(() => expect(t.core.calls(LOAD)).toEqual([{ id: "long", last: 20 }, { id: "long", before: 40 }]));
      const drawsDownTo = async (steps: number[]) => {
        for (const drawn of steps) {
          await frame();
          await waitFor(() => expect(bubbles()).toEqual(texts.slice(drawn)));
        }
      };
      await drawsDownTo([54, 48, 42, 40, 40]);
      // The transcript was put at its end at once, and kept there as entries came in above.
      const smooth = () => scrolls.mock.calls.filter(([how]) => (how as ScrollIntoViewOptions).behavior === "smooth");
      expect(scrolls).toHaveBeenLastCalledWith({ block: "end" });
      const scrolled = smooth().length;

      earlier.open();
      // Their answer is in the transcript before the next frame.
      await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
      await drawsDownTo([34, 28, 22, 16, 10, 10]);
      // The earlier entries took their places above; nothing scrolled as a new entry would.
      expect(smooth()).toHaveLength(scrolled);
      await user.click(screen.getByRole("button", { name: "Show the 11 earlier messages" }));
      expect(bubbles().slice(1)).toEqual(texts);
    });
  });

  it("leaves out an earlier entry this version cannot read, and a new chat drops earlier entries still on their way", async () => {
    const entries = Array.from({ length: 60 }, (_, at) =>
      keptEntry({ id: `e${at}`, role: at % 2 === 0 ? "user" : "assistant", content: `entry ${at}`, projectRoot: "/p" }, []),
    );
    await t.services.conversations!.commands.append("long", "/p", "a long one", entries);
    const [conversation] = [...t.core.conversations.conversations.values()];
    conversation.entries[3].content = JSON.stringify({ version: 2 });
    show();
    await reopen("a long one");
    await waitFor(() => expect(t.core.calls(LOAD)).toHaveLength(2));
    await waitFor(() => expect(bubbles()).toHaveLength(49));
    await user.click(screen.getByRole("button", { name: "Show the 11 earlier messages" }));
    await waitFor(() =>
      expect(bubbles().slice(1)).toEqual(entries.map((_, at) => `entry ${at}`).filter((_, at) => at !== 3)),
    );

    const earlier = gate();
    t.core.conversations.earlierHeld = earlier.opened;
    await user.click(screen.getByRole("button", { name: "New chat" }));
    await reopen("a long one");
    await waitFor(() => expect(t.core.calls(LOAD)).toHaveLength(4));
    await user.click(screen.getByRole("button", { name: "New chat" }));
    earlier.open();
    await sendAndWaitForReply(user, "fresh");
    expect(bubbles().slice(1)).toEqual(["fresh", "Echo: fresh"]);
    expect(JSON.parse(t.providers.requests[0].body).messages.filter((m: { role: string }) => m.role !== "system")).toHaveLength(1);
  });

  it("reopens an applied card as Applied without Undo, and Apply on another asks when its file changed", async () => {
    show();
    t.providers.script(`${F}edit:a.txt\nnew a\n${F}`, `${F}edit:a.txt\nnewer a\n${F}`);
    await sendAndWaitForReply(user, "change a");
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await screen.findByText("Applied");
    await sendAndWaitForReply(user, "change a again");
    await waitFor(() => expect(keptEntries()).toHaveLength(4));
    await waitFor(() => expect(keptEntries()[1].entry.applied).toBe(true));

    // Undo records stay with the run: leaving them asks first.
    await user.click(screen.getByRole("button", { name: "New chat" }));
    await user.click(
      within(await screen.findByRole("dialog")).getByRole("button", { name: "New chat" }),
    );
    t.core.files.get("/p")!.set("a.txt", "by hand\n");
    await reopen("change a");
    expect(screen.getByText("Applied")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
    expect(screen.getAllByText("newer a")).not.toHaveLength(0);

    await user.click(screen.getByRole("button", { name: "Apply" }));
    const question = await screen.findByRole("dialog", { name: "a.txt changed since this edit was proposed." });
    await user.click(within(question).getByRole("button", { name: "Cancel" }));
    expect(t.core.files.get("/p")!.get("a.txt")).toBe("by hand\n");
  });

  it("deletes a conversation after asking, and leaves the chat on screen", async () => {
    show();
    await sendAndWaitForReply(user, "keep me not");
    await waitFor(() => expect(chatAppends()).toHaveLength(1));
    await user.click(history());
    await waitFor(() => expect(keptRows()).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "Delete keep me not" }));
    const question = await screen.findByRole("dialog", { name: 'Delete the kept conversation "keep me not"?' });
    expect(within(question).getByRole("button", { name: "Cancel" })).toHaveFocus();
    await user.click(within(question).getByRole("button", { name: "Delete" }));
    await screen.findByText("No kept conversations in this folder yet.");
    expect(t.core.conversations.allText()).not.toContain("keep me not");

    // Going on keeps the conversation afresh, whole.
    await user.click(screen.getByRole("button", { name: "Close history" }));
    await sendAndWaitForReply(user, "and now");
    await waitFor(() => expect(keptEntries().map((kept) => kept.entry.content)).toEqual([
      "keep me not",
      "Echo: keep me not",
      "and now",
      "Echo: and now",
    ]));
  });

  it.each([
    { name: "the project folder cannot change here", canOpen: false, goOn: false },
    { name: "the user stays in this folder", canOpen: true, goOn: false },
    { name: "the user goes to the other folder", canOpen: true, goOn: true },
  ])(
    "searches every folder's conversations, marks the words, and opens a match ($name)",
    async ({ canOpen, goOn }) => {
      const kept = t.services.conversations!.commands;
      await kept.append("far", "/q", "parser in q", [
        keptEntry({ id: "1", role: "user", content: "fix the parser there", projectRoot: "/q" }, []),
      ]);
      const asked: string[] = [];
      show(true, canOpen ? async (folder) => (asked.push(folder), goOn) : undefined);
      await sendAndWaitForReply(user, "fix the parser now");
      await sendAndWaitForReply(user, "unrelated");
      await waitFor(() => expect(chatAppends()).toHaveLength(2));
      await user.click(screen.getByRole("button", { name: "New chat" }));

      await user.click(history());
      await user.type(screen.getByRole("searchbox", { name: "Search kept conversations" }), "pars");
      const matches = await screen.findByRole("list", { name: "Matches" });
      await waitFor(() => expect(within(matches).getAllByRole("listitem")).toHaveLength(3));
      const marks = [...matches.querySelectorAll("mark")].map((mark) => mark.textContent);
      expect(marks).toEqual(["parser", "parser", "parser"]);
      expect(within(matches).getByText("/q")).toBeInTheDocument();

      const elsewhere = within(matches).queryByRole("button", { name: /parser in q/ });
      if (!canOpen) {
        // Without a way to change the project folder, the other folder's match only names it.
        expect(elsewhere).toBeNull();
      } else {
        await user.click(elsewhere!);
        await waitFor(() => expect(asked).toEqual(["/q"]));
        if (goOn) {
          await waitFor(() => expect(bubbles().slice(1)).toEqual(["fix the parser there"]));
          return;
        }
        // Staying keeps History open on the same matches, and the chat as it was.
        expect(screen.getByRole("list", { name: "Matches" })).toBeInTheDocument();
        expect(bubbles()).toHaveLength(1);
      }

      await user.click(within(screen.getByRole("list", { name: "Matches" })).getAllByRole("button", { name: /fix the parser now/ })[0]);
      await waitFor(() => expect(bubbles().slice(1)).toEqual([
        "fix the parser now",
        "Echo: fix the parser now",
        "unrelated",
        "Echo: unrelated",
      ]));
    },
  );
});
