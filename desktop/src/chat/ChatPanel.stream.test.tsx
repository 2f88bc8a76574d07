// The chat with a key that streams replies, against the provider stand-in: the row that grows,
// blocks shown by path and line count while written, Stop keeping what arrived, a failure part
// way, and text that arrives while the chat is hidden.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { PanelVisibleContext } from "../panelShared/panelVisibility";
import { bubbles, chatPanelTest, diffRows, errorLine, field, sentMessages } from "../test/chatPanel";
import { addProviderKey } from "../test/panels";
import { renderWithServices } from "../test/services";
import { ChatPanel } from "./ChatPanel";
import { WAITING_FOR_WHOLE_REPLY } from "./LiveReplyRow";

const F = "```";

const t = chatPanelTest({ "a.txt": "old a\n", "src/b.ts": "old b\n" });

const streamingRow = () => document.querySelector(".chat-row.is-streaming");
const retryButton = () => screen.queryByRole("button", { name: /^Retry/ });

async function streamingKey(provider = "anthropic") {
  return addProviderKey(t.services.keys, t.providers.url, { provider, streamReplies: true });
}

describe("a streamed reply", () => {
  it("shows its text while it is written, then the whole reply's entry", async () => {
    const user = userEvent.setup();
    await streamingKey();
    t.providers.script({ text: "The first words, and the rest of them.", pieceLength: 6, holdLast: true });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "go{Enter}");

    // Everything but the last event is in: the row shows it, still marked as being written.
    await waitFor(() => expect(streamingRow()).toHaveTextContent("The first words, and the rest of them."));
    expect(streamingRow()).toHaveAttribute("aria-busy", "true");
    expect(t.providers.requests[0].aborted).toBeUndefined();

    t.providers.release();
    await waitFor(() => expect(streamingRow()).toBeNull());
    expect(bubbles().slice(1)).toEqual(["go", "The first words, and the rest of them."]);
    expect(document.querySelector(".chat-row .chat-usage")).toHaveTextContent("1 in · 7 out");
    expect(errorLine()).toBeNull();
  });

  it("shows a block being written as its path and line count, and its card once the reply is whole", async () => {
    const user = userEvent.setup();
    await streamingKey("openai");
    const reply = `On it.\n${F}edit:a.txt\none\ntwo\nthree\n${F}\nAnd:\n${F}edit:src/b.ts\nx\ny\n`;
    // The last event ([DONE]) waits; the second block has no closing fence yet.
    t.providers.script({ text: reply, pieceLength: 4, holdLast: true });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "edit both{Enter}");

    await waitFor(() => expect(streamingRow()).toHaveTextContent("Writing src/b.ts… 2 lines"));
    const row = streamingRow()!;
    expect(row).toHaveTextContent("a.txt · 3 lines");
    // No raw block, and no card before the reply is whole.
    expect(row.textContent).not.toContain(F);
    expect(row.textContent).not.toContain("three");
    expect(document.querySelector(".diff-card")).toBeNull();

    t.providers.release();
    await waitFor(() => expect(streamingRow()).toBeNull());
    // The last block never closed: as a whole reply, the first fence after it does not exist, so
    // only the first block is an edit and the rest stays text.
    const card = document.querySelector(".diff-card")!;
    expect(diffRows(card)).toContain("+two");
  });

  it("grows at most once per frame, however many pieces arrive", async () => {
    const user = userEvent.setup();
    await streamingKey("gemini");
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    try {
      t.providers.script({ text: "abcdefghij".repeat(20), pieceLength: 1, holdLast: true });
      renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
      await user.type(field(), "go{Enter}");
      // All 200 pieces but the finish have arrived: the first was drawn at once, the rest wait
      // for the frame after the one that shows it.
      await waitFor(() => expect(frames.length).toBeGreaterThan(0));
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(streamingRow()?.textContent).toBe("a");
      expect(frames).toHaveLength(1);
      act(() => frames.shift()!(0));
      expect(streamingRow()?.textContent).toBe("a");
      act(() => frames.shift()!(0));
      // Gemini's last event, held, carries the last piece.
      expect(streamingRow()?.textContent).toBe("abcdefghij".repeat(20).slice(0, -1));
      expect(frames).toHaveLength(1);
    } finally {
      t.providers.release();
      vi.unstubAllGlobals();
    }
  });
});

describe("Stop during a streamed reply", () => {
  it("keeps the text with a muted Stopped, offers the closed blocks only, and sends the text on", async () => {
    const user = userEvent.setup();
    await streamingKey();
    t.providers.script({
      text: `Plan:\n${F}edit:a.txt\nnew a\n${F}\nNext:\n${F}edit:src/b.ts\nhalf of b`,
      pieceLength: 5,
      holdLast: true,
    });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "change both{Enter}");
    await waitFor(() => expect(streamingRow()).toHaveTextContent("Writing src/b.ts… 1 line"));

    await user.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(streamingRow()).toBeNull());
    expect(errorLine()).toBeNull();
    const [, , stopped] = bubbles();
    expect(stopped).toBe("Plan:\n\nNext: Stopped");
    expect(within(document.querySelectorAll(".chat-bubble")[2] as HTMLElement).getByText("Stopped")).toHaveClass(
      "chat-stopped",
    );
    expect(screen.getByText(/The reply was stopped/)).toBeInTheDocument();
    const cards = document.querySelectorAll(".diff-card");
    expect(cards).toHaveLength(1);
    expect(diffRows(cards[0])).toEqual(["-old a", "+new a"]);
    await waitFor(() => expect(t.providers.requests[0].aborted).toBe(true));

    await user.click(screen.getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(t.core.files.get("/p")!.get("a.txt")).toBe("new a\n"));
    expect(t.core.files.get("/p")!.get("src/b.ts")).toBe("old b\n");

    t.providers.script("fine");
    await user.type(field(), "and now?{Enter}");
    await screen.findByText("fine");
    expect(sentMessages(t.providers, 1)).toEqual([
      { role: "user", content: "change both" },
      { role: "assistant", content: "Plan:\n\nNext:" },
      { role: "user", content: "and now?" },
    ]);
  });

  it("with only an open block in, offers nothing and keeps the mark as the entry's text", async () => {
    const user = userEvent.setup();
    await streamingKey();
    t.providers.script({ text: `${F}edit:src/b.ts\nline 1\nline 2\n`, holdLast: true });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "rewrite b{Enter}");
    await waitFor(() => expect(streamingRow()).toHaveTextContent("Writing src/b.ts… 2 lines"));
    await user.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(streamingRow()).toBeNull());
    expect(bubbles().slice(1)).toEqual(["rewrite b", "Stopped"]);
    expect(document.querySelector(".diff-card")).toBeNull();

    t.providers.script("ok");
    await user.type(field(), "next{Enter}");
    await screen.findByText("ok");
    expect(sentMessages(t.providers, 1)[1]).toEqual({ role: "assistant", content: "Stopped" });
  });
});

describe("a streamed reply that fails part way", () => {
  it("keeps what arrived marked with the error, and the retried answer takes its place", async () => {
    const user = userEvent.setup();
    await streamingKey();
    t.providers.script({ text: "Half an answer", streamError: "Overloaded" });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "question{Enter}");

    await waitFor(() => expect(errorLine()).toBe("Overloaded"));
    expect(bubbles().slice(1)).toEqual(["question", "Half an answer"]);
    const mark = document.querySelector(".chat-notice.is-error");
    expect(mark).toHaveTextContent("Overloaded");

    // A retry that fails before any text keeps the part from before.
    t.providers.script({ status: 529, message: "Still overloaded" });
    await user.click(retryButton()!);
    await waitFor(() => expect(errorLine()).toBe("Still overloaded"));
    expect(bubbles().slice(1)).toEqual(["question", "Half an answer"]);

    t.providers.script({ text: "The whole answer.", pieceLength: 3 });
    await user.click(retryButton()!);
    await waitFor(() => expect(bubbles().slice(1)).toEqual(["question", "The whole answer."]));
    await waitFor(() => expect(streamingRow()).toBeNull());
    expect(document.querySelector(".chat-notice.is-error")).toBeNull();
    expect(errorLine()).toBeNull();
    expect(sentMessages(t.providers, 2)).toEqual([{ role: "user", content: "question" }]);
  });
});

describe("a hidden chat", () => {
  it("collects the text that arrives and draws it when shown again", async () => {
    const user = userEvent.setup();
    await streamingKey();
    // Paced, so that the first text comes after the chat was hidden.
    t.providers.script({ text: "Written while away.", pieceLength: 4, paceMs: 30, holdLast: true });
    const panel = (visible: boolean) => (
      <PanelVisibleContext.Provider value={visible}>
        <ChatPanel projectRoot="/p" />
      </PanelVisibleContext.Provider>
    );
    const { rerender } = renderWithServices(panel(true), t.services);
    await user.type(field(), "go{Enter}");
    await waitFor(() => expect(t.providers.requests).toHaveLength(1));
    rerender(panel(false));
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(streamingRow()).toBeNull();

    rerender(panel(true));
    await waitFor(() => expect(streamingRow()).toHaveTextContent("Written while away."));
    t.providers.release();
    await waitFor(() => expect(streamingRow()).toBeNull());
  });
});

describe("a whole reply awaited for long", () => {
  it.each([
    ["points to the choice to stream after 5 s for a key that asks for whole replies", false],
    ["says nothing of the kind for a key that streams", true],
  ])("%s", async (_name, streamReplies) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"], shouldAdvanceTime: true });
    try {
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      await addProviderKey(t.services.keys, t.providers.url, { streamReplies });
      t.providers.script({ hang: true });
      renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
      await user.type(field(), "slow{Enter}");
      await waitFor(() => expect(t.providers.requests).toHaveLength(1));
      await act(() => vi.advanceTimersByTimeAsync(4500));
      expect(screen.queryByText(WAITING_FOR_WHOLE_REPLY)).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(screen.queryByText(WAITING_FOR_WHOLE_REPLY) !== null).toBe(!streamReplies);
      await user.click(screen.getByRole("button", { name: "Stop" }));
    } finally {
      vi.useRealTimers();
    }
  });
});
