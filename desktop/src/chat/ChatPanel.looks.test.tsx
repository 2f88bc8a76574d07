// The model's looks at the project through the whole chat panel: the real modules, the fake core
// installed as the page's, and the provider stand-in, which records what each request carried.
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { toolResults } from "../../../tools/providers/server.mjs";
import { REQUEST_STOPPED } from "../providers";
import { answeredRows, bubbles, chatPanelTest, errorLine, field } from "../test/chatPanel";
import { addProviderKey } from "../test/panels";
import { renderWithServices } from "../test/services";
import { ChatPanel } from "./ChatPanel";

const F = "```";
const APP = Array.from({ length: 12 }, (_, n) => `export const v${n} = ${n};\n`).join("");
const EDITED = APP.replace("v1 = 1", "v1 = 10");
const UNSEEN = /The model has not seen this file/;

const t = chatPanelTest({ "src/app.ts": APP, "README.md": "# Readme\n" });
let user: ReturnType<typeof userEvent.setup>;
let searchHangs: boolean;

beforeEach(() => {
  user = userEvent.setup();
  searchHangs = false;
  t.core.handle("search_project_files", (args) =>
    searchHangs
      ? new Promise(() => {})
      : {
          matches: [{ path: "src/app.ts", line: 2, column: 14, text: "export const v1 = 1;" }],
          truncated: false,
          filesSearched: 2,
          filesSkipped: 0,
          id: args.id,
        },
  );
  t.core.handle("cancel_search", () => null);
});

async function start(provider: string, streamReplies: boolean) {
  await addProviderKey(t.services.keys, t.providers.url, { provider, readsProject: true, streamReplies });
  renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
}

const looksScript = () => [
  {
    text: "Let me look.",
    calls: [
      { name: "list_files", input: {} },
      { name: "search_files", input: { query: "v1" } },
      { name: "read_file", input: { path: "src/app.ts" } },
    ],
    thinking: true,
  },
  { text: `Changing v1.\n${F}edit:src/app.ts\n${EDITED}${F}` },
];

/** Sends and waits for the answer; a turn of several requests may take a while on a cold start. */
async function sendAndWaitForReply(_user: ReturnType<typeof userEvent.setup>, text: string) {
  const before = answeredRows();
  await user.type(field(), `${text}{Enter}`);
  await waitFor(
    () => {
      expect(answeredRows()).toBe(before + 1);
      expect(document.querySelector(".chat-row .spin")).toBeNull();
    },
    { timeout: 10_000 },
  );
}

const rowTexts = () => [...document.querySelectorAll(".chat-look-head")].map((row) => row.textContent);
const FORMAT = { anthropic: "anthropic", openai: "responses", groq: "openai", gemini: "gemini" } as const;

describe("a turn in which the model looks first", () => {
  it.each([
    ["openai", false],
    ["anthropic", true],
    ["gemini", false],
    ["groq", true],
  ] as const)("%s (streamed: %s): shows a row per look, and the card of a file it read has no blind mark", async (provider, streamed) => {
    await start(provider, streamed);
    t.providers.script(...looksScript());
    await sendAndWaitForReply(user, "Make v1 ten");
    expect(rowTexts()).toEqual([
      "Listed the project · 2 entries",
      'Searched "v1" · 1 match in 1 file',
      "Read src/app.ts · 12 lines",
    ]);
    expect(screen.getByText("Let me look.")).toBeTruthy();
    const card = document.querySelector(".diff-card") as HTMLElement;
    expect(within(card).queryByText(UNSEEN)).toBeNull();
    // Each row unfolds to exactly what the stand-in received.
    const sent = toolResults(FORMAT[provider], JSON.parse(t.providers.requests[1].body)).map((result) => result.content);
    for (const [index, row] of [...document.querySelectorAll<HTMLButtonElement>(".chat-look-head")].entries()) {
      await user.click(row);
      expect(document.getElementById(row.getAttribute("aria-controls")!)?.textContent).toBe(sent[index]);
    }
    expect(sent[2]).toBe(APP.trimEnd().split("\n").map((line, n) => `${String(n + 1).padStart(4)}│ ${line}`).join("\n"));
    await user.click(within(card).getByRole("button", { name: /^Apply/ }));
    await waitFor(() => expect(t.core.files.get("/p")!.get("src/app.ts")).toBe(EDITED));
  });

  it("sends the turn's looks again with the next message", async () => {
    await start("anthropic", false);
    t.providers.script(...looksScript(), "Sure.");
    await sendAndWaitForReply(user, "Make v1 ten");
    await sendAndWaitForReply(user, "Thanks");
    const third = JSON.parse(t.providers.requests[2].body) as { messages: { role: string; content: unknown }[] };
    expect(third.messages.map((message) => message.role)).toEqual(["user", "assistant", "user", "assistant", "user"]);
    expect(toolResults("anthropic", third).map((result) => String(result.content).split("\n")[0])).toEqual([
      "README.md",
      "src/app.ts:2: export const v1 = 1;",
      "   1│ export const v0 = 0;",
    ]);
  });

  it("adds up the turn's tokens in the reply's row, and the context figure counts the last request", async () => {
    await start("anthropic", false);
    t.providers.script(
      { calls: [{ name: "list_files", input: {} }], usage: { input: 100, output: 5 } },
      { text: "Done.", usage: { input: 300, output: 7 } },
    );
    await sendAndWaitForReply(user, "Look");
    expect(document.querySelector(".chat-usage")?.textContent).toBe("400 in · 12 out");
    expect(screen.getByText(/^Context /).textContent).toBe("Context 300");
  });

  it("a file the model only listed keeps the blind mark", async () => {
    await start("anthropic", false);
    t.providers.script({ calls: [{ name: "list_files", input: {} }] }, `${F}edit:src/app.ts\n${EDITED}${F}`);
    await sendAndWaitForReply(user, "Make v1 ten");
    expect(within(document.querySelector(".diff-card") as HTMLElement).getByText(UNSEEN)).toBeTruthy();
  });

  it("Stop during a look ends the turn, cancels the search and keeps the looks finished before it", async () => {
    await start("groq", false);
    searchHangs = true;
    t.providers.script(looksScript()[0]);
    const before = answeredRows();
    await user.type(field(), "Make v1 ten{Enter}");
    await waitFor(() => expect(t.core.calls("search_project_files")).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(answeredRows()).toBe(before + 1));
    expect(t.core.calls("cancel_search")).toHaveLength(1);
    expect(rowTexts()).toEqual(["Listed the project · 2 entries", 'Searched "v1"Stopped before this call ran.', "Read src/app.tsStopped before this call ran."]);
    expect(bubbles().at(-1)).toBe("Stopped");
    expect(errorLine()).not.toBe(REQUEST_STOPPED);
  });

  it("while its calls run only their rows spin; the loader is back while the model is asked again", async () => {
    await start("groq", false);
    let answerSearch = () => {};
    t.core.handle(
      "search_project_files",
      (args) =>
        new Promise((resolve) => {
          answerSearch = () => resolve({ matches: [], truncated: false, filesSearched: 2, filesSkipped: 0, id: args.id });
        }),
    );
    t.providers.script({ calls: [{ name: "search_files", input: { query: "v1" } }] }, { hang: true });
    await user.type(field(), "Find v1{Enter}");
    await waitFor(() => expect(document.querySelector(".chat-look.is-running")).not.toBeNull());
    expect(document.querySelector(".chat-loader")).toBeNull();
    answerSearch();
    await waitFor(() => expect(document.querySelector(".chat-loader")).not.toBeNull());
    expect(document.querySelector(".chat-look.is-running")).toBeNull();
    expect(rowTexts()).toEqual(['Searched "v1" · no matches']);
    await user.click(screen.getByRole("button", { name: "Stop" }));
  });

  it("a model that refuses tools is asked as before, and the reply says it cannot read files", async () => {
    await start("groq", false);
    t.providers.script({ refuseTools: true }, "Plain answer.");
    await sendAndWaitForReply(user, "Hi");
    expect(screen.getByText("This model cannot read files itself; attach them instead.")).toBeTruthy();
    expect(bubbles().at(-1)).toBe("Plain answer.");
  });
});
