// The chat with today's thinking models and long conversations: the context figure in the header,
// a raise of the key's cap after a reply ended at it, and a conversation too long for the model.
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { API_KEYS_ENTRY } from "../keys/keyStore";
import { bubbles, chatPanelTest, errorLine, sendAndWaitForReply } from "../test/chatPanel";
import { addProviderKey } from "../test/panels";
import { renderWithServices } from "../test/services";
import { ChatPanel } from "./ChatPanel";

const t = chatPanelTest({ "a.txt": "old a\n" });

/** Stores what the model's list said of the key's model, as a list load does. */
function storeLimits(limits: { contextWindow?: number; outputLimit?: number }) {
  const records = JSON.parse(t.storage.getItem(API_KEYS_ENTRY) ?? "[]") as Record<string, unknown>[];
  t.storage.setItem(API_KEYS_ENTRY, JSON.stringify(records.map((record) => ({ ...record, ...limits }))));
}

async function openChat(maxTokens: number, limits: { contextWindow?: number; outputLimit?: number } = {}) {
  const user = userEvent.setup();
  await addProviderKey(t.services.keys, t.providers.url, { maxTokens });
  storeLimits(limits);
  renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
  return user;
}

const contextFigure = () => document.querySelector(".chat-context");
const footer = () => document.querySelector(".chat-footer") as HTMLElement;
const sentCaps = () => t.providers.requests.map((request) => (JSON.parse(request.body) as { max_tokens: number }).max_tokens);

describe("the context figure", () => {
  it("shows the last reply's input tokens of the window, muted, then warns once input and Max tokens pass 80 %", async () => {
    const user = await openChat(16384, { contextWindow: 200000 });
    t.providers.script(
      { text: "one", usage: { input: 1000, output: 5 } },
      { text: "two", usage: { input: 143617, output: 5 } },
      { text: "three", usage: { input: 143616, output: 5 } },
    );
    expect(contextFigure()).toBeNull();
    await sendAndWaitForReply(user, "first");
    expect(contextFigure()?.textContent).toBe("Context 1,000 / 200,000");
    expect(contextFigure()).not.toHaveClass("is-near-limit");
    expect(screen.getByTitle("Tokens used in this chat")).toBeInTheDocument();

    // 143,617 + 16,384 is one past 160,000.
    await sendAndWaitForReply(user, "second");
    expect(contextFigure()?.textContent).toBe("Context 143,617 / 200,000");
    expect(contextFigure()).toHaveClass("chat-context", "is-near-limit");

    await sendAndWaitForReply(user, "third");
    expect(contextFigure()).not.toHaveClass("is-near-limit");
  });

  it("shows the input tokens alone when the window is not known", async () => {
    const user = await openChat(16384);
    t.providers.script({ text: "one", usage: { input: 1234, output: 5 } });
    await sendAndWaitForReply(user, "first");
    expect(contextFigure()?.textContent).toBe("Context 1,234");
  });
});

describe("Raise to … and retry", () => {
  // Ten tokens of thinking before a thirteen-token answer.
  const thinking = { text: "Hello, world!", thinkingTokens: 10 };

  it("under a reply cut at the cap: saves twice the cap and asks again, the new answer in the cut one's place", async () => {
    const user = await openChat(16);
    t.providers.script(thinking, thinking);
    await sendAndWaitForReply(user, "say hello");
    expect(bubbles().slice(1)).toEqual(["say hello", "Hello,"]);
    expect(screen.getByText("This reply was cut off at this key's limit of 16 tokens.")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Raise to 32 and retry" }));
    await waitFor(() => expect(bubbles().slice(1)).toEqual(["say hello", "Hello, world!"]));
    expect(t.services.keys.getActiveKey()?.maxTokens).toBe(32);
    expect(sentCaps()).toEqual([16, 32]);
    // The same conversation was sent again, without the cut answer.
    const [first, second] = t.providers.requests.map((request) => JSON.parse(request.body) as { messages: unknown });
    expect(second.messages).toEqual(first.messages);
    expect(screen.queryByText(/was cut off/)).toBeNull();
    expect(screen.queryByRole("button", { name: /^Raise to/ })).toBeNull();
  });

  it("under the error of a reply that thinking took whole: saves the raise and sends the turn again", async () => {
    const user = await openChat(10);
    t.providers.script(thinking, thinking);
    await user.type(screen.getByRole("textbox"), "say hello{Enter}");
    await waitFor(() =>
      expect(errorLine()).toBe(
        "The model used all 10 tokens before answering. Raise Max tokens for this key in Keys & Settings.",
      ),
    );
    expect(within(footer()).getByRole("button", { name: "Retry" })).toBeInTheDocument();
    await user.click(within(footer()).getByRole("button", { name: "Raise to 20 and retry" }));
    await waitFor(() => expect(bubbles().slice(1)).toEqual(["say hello", "Hello, wor"]));
    expect(sentCaps()).toEqual([10, 20]);
    expect(errorLine()).toBeNull();
    // Cut again: the next raise is offered under the reply.
    expect(screen.getByRole("button", { name: "Raise to 40 and retry" })).toBeInTheDocument();
  });

  it.each([
    ["at the model's output limit", 16, { outputLimit: 16 }],
    ["at 199,680", 199680, {}],
  ])("is not offered %s", async (_name, maxTokens, limits) => {
    const user = await openChat(maxTokens, limits);
    t.providers.script({ text: "cut", cutOff: true });
    await sendAndWaitForReply(user, "go");
    expect(screen.getByText(/was cut off at this key's limit/)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /^Raise to/ })).toBeNull();
  });
});

describe("a conversation too long for the model", () => {
  it("says so in one text with New chat beside it, and New chat starts again", async () => {
    const user = await openChat(16384);
    t.providers.script({ overflow: { input: 130000, limit: 128000 } });
    await user.type(screen.getByRole("textbox"), "one more{Enter}");
    await waitFor(() =>
      expect(errorLine()).toBe(
        "This conversation is longer than m can read (130,000 of 128,000 tokens). Start a new chat, or send fewer attached files.",
      ),
    );
    // Sending it again cannot help.
    expect(within(footer()).queryByRole("button", { name: "Retry" })).toBeNull();
    await user.click(within(footer()).getByRole("button", { name: "New chat" }));
    await waitFor(() => expect(bubbles()).toHaveLength(1));
    expect(errorLine()).toBeNull();
  });

  it("says to lower Max tokens when only the input plus Max tokens does not fit, and keeps Retry", async () => {
    const user = await openChat(16384);
    t.providers.script({ overflow: { input: 120000, limit: 128000 } });
    await user.type(screen.getByRole("textbox"), "one more{Enter}");
    await waitFor(() =>
      expect(errorLine()).toBe(
        "This conversation is longer than m can read (136,384 of 128,000 tokens). Lower Max tokens for this key, or start a new chat.",
      ),
    );
    expect(within(footer()).getByRole("button", { name: "Retry" })).toBeInTheDocument();
    expect(within(footer()).getByRole("button", { name: "New chat" })).toBeInTheDocument();
  });
});
