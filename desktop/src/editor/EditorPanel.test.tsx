import { EditorView } from "@codemirror/view";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createServer, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import type { AppServices } from "../appServices";
import { CoreFailure, installFakeCore, type FakeCore } from "../test/fakeCore";
import { renderWithServices } from "../test/services";
import { OpenQuestion } from "../panelShared/OpenQuestion";
import { REWRITE_NOT_APPLIED } from "./diskCheck";
import { EditorPanel } from "./EditorPanel";
import { REWRITE_PREVIEW_LABEL } from "./RewritePreview";
import { addProviderKey, freshServices, gate, type Gate, type RefusingStorage } from "../test/panels";

const INSTRUCTION = "Tell the agent what to change in this file…";
const NO_KEY = "Add an API key in Settings before using the agent.";

/** An OpenAI-compatible endpoint on 127.0.0.1 that answers only when the test says so. */
async function heldProvider() {
  const held: ServerResponse[] = [];
  const server = createServer((request, response) => {
    request.resume();
    request.on("end", () => held.push(response));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    held,
    answer(text: string) {
      const response = held.shift();
      if (!response) throw new Error("no request is waiting");
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: text } }] }));
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

let providers: Providers;
let held: Awaited<ReturnType<typeof heldProvider>>;
beforeAll(async () => {
  providers = await startProviders();
  held = await heldProvider();
});
afterAll(async () => {
  await providers.close();
  await held.close();
});

let core: FakeCore;
let services: AppServices;
let storage: RefusingStorage;
beforeEach(async () => {
  providers.reset();
  core = installFakeCore().project("/p", { "a.txt": "alpha", "src/b.ts": "beta" });
  ({ services, storage } = await freshServices());
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__QUILLON__;
});

/** Holds the commands of these paths until their gate opens; every other path is answered at once. */
function holdCommand(command: "read_project_file" | "write_project_file", gates: Record<string, Gate>) {
  core.handle(command, async (args) => {
    const path = String(args.relative);
    if (gates[path]) await gates[path].opened;
    const files = core.files.get(String(args.root));
    if (!files) throw new CoreFailure("Invalid project folder: No such file or directory (os error 2)");
    if (command === "write_project_file") {
      files.set(path, String(args.content));
      return null;
    }
    const content = files.get(path);
    if (content === undefined) {
      throw new CoreFailure("File not found: No such file or directory (os error 2)");
    }
    return content;
  });
}

/**
 * Once a command or an answer's body is in, the rest of the way into the panel's state is promise
 * continuations only; one macrotask later they have all run.
 */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Counts the model answers whose body has been read, passing every request through unchanged. */
function countBodiesRead() {
  const realFetch = globalThis.fetch;
  const counter = { read: 0 };
  vi.spyOn(globalThis, "fetch").mockImplementation(async (...args: Parameters<typeof fetch>) => {
    const response = await realFetch(...args);
    if (response.body === null) return response;
    // Counted when the body has been read to its end, however the client reads it.
    const counted = response.body.pipeThrough(
      new TransformStream<Uint8Array, Uint8Array>({
        flush() {
          counter.read++;
        },
      }),
    );
    return new Response(counted, { status: response.status, statusText: response.statusText, headers: response.headers });
  });
  return counter;
}

const editor = (path: string) => screen.getByRole("textbox", { name: path });
/** The editor's text as it shows it, lines joined with LF. */
const textOf = (path: string) => EditorView.findFromDOM(editor(path))!.state.doc.toString();
/** Puts the cursor at the end of the text and types there. */
async function typeAtEnd(user: ReturnType<typeof userEvent.setup>, path: string, keys: string) {
  await user.click(editor(path));
  await user.keyboard("{Control>}{End}{/Control}");
  await user.keyboard(keys);
}
const instructionField = () => screen.getByPlaceholderText(INSTRUCTION) as HTMLInputElement;
const saveButton = () => screen.getByRole("button", { name: "Save" });
const applyButton = () => screen.getByRole("button", { name: "Apply" });
const stopButton = () => screen.getByRole("button", { name: "Stop" });
const dirtyDot = () => screen.queryByTitle("Unsaved changes");
const errorLine = () => document.querySelector(".editor-error")?.textContent ?? null;

/** The panel with the page's question dialog over it, as the shell draws them. */
function Page({ root = "/p" }: { root?: string }) {
  return (
    <>
      <EditorPanel projectRoot={root} />
      <OpenQuestion questions={services.questions} />
    </>
  );
}

/** Answers the page's question, once it shows, with the button of that name. */
async function answerQuestion(user: ReturnType<typeof userEvent.setup>, text: string, answer: string) {
  const dialog = await screen.findByRole("dialog", { name: text });
  await user.click(within(dialog).getByRole("button", { name: answer }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
}

async function renderOpen(path = "a.txt", root = "/p") {
  const user = userEvent.setup();
  const view = renderWithServices(<Page root={root} />, services);
  await user.click(await screen.findByRole("button", { name: path }));
  await screen.findByRole("textbox", { name: path });
  return { user, ...view };
}

describe("file list", () => {
  it("shows Loading… while listing at depth 5, then every path in the listing's order", async () => {
    const listing = gate();
    core.handle("list_project_files", async () => {
      await listing.opened;
      return ["a.txt", "src/b.ts"];
    });
    renderWithServices(<EditorPanel projectRoot="/p" />, services);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Refresh" })).toBeDisabled();
    expect(screen.getByText("Select a file from the project tree")).toBeInTheDocument();
    expect(instructionField()).toBeDisabled();
    expect(saveButton()).toBeDisabled();

    listing.open();
    await screen.findByRole("button", { name: "a.txt" });
    const items = [...document.querySelectorAll(".file-tree-item")].map((item) => item.textContent);
    expect(items).toEqual(["a.txt", "src/b.ts"]);
    expect(core.calls("list_project_files")).toEqual([{ root: "/p", maxDepth: 5 }]);
    expect(screen.getByRole("button", { name: "Refresh" })).toBeEnabled();
  });

  it("shows No files found and no error for a folder without files", async () => {
    core.project("/empty", {});
    renderWithServices(<EditorPanel projectRoot="/empty" />, services);
    expect(await screen.findByText("No files found")).toBeInTheDocument();
    expect(errorLine()).toBeNull();
  });

  it("lists again on Refresh and keeps the open file", async () => {
    const { user } = await renderOpen();
    core.files.get("/p")!.set("c.txt", "gamma");
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByRole("button", { name: "c.txt" });
    expect(textOf("a.txt")).toBe("alpha");
    expect(screen.getByRole("button", { name: "a.txt" })).toHaveClass("is-active");
  });
});

describe("editing and saving", () => {
  it("opens a file, shows the dot only while the text differs, and Save writes and clears it", async () => {
    const { user } = await renderOpen();
    expect(textOf("a.txt")).toBe("alpha");
    expect(screen.getByRole("button", { name: "a.txt" })).toHaveClass("file-tree-item", "is-active");
    expect(screen.getByText("a.txt", { selector: ".editor-path" })).toBeInTheDocument();
    expect(instructionField()).toBeEnabled();
    expect(dirtyDot()).toBeNull();
    expect(saveButton()).toBeDisabled();

    await typeAtEnd(user, "a.txt", "!");
    expect(dirtyDot()).toBeInTheDocument();
    expect(saveButton()).toBeEnabled();
    await typeAtEnd(user, "a.txt", "{Backspace}");
    expect(dirtyDot()).toBeNull();
    expect(saveButton()).toBeDisabled();

    await typeAtEnd(user, "a.txt", " and more");
    await user.click(saveButton());
    await waitFor(() => expect(dirtyDot()).toBeNull());
    expect(core.files.get("/p")!.get("a.txt")).toBe("alpha and more");
    expect(saveButton()).toBeDisabled();
  });

  it("leaves the file dirty when it was typed in while the write ran", async () => {
    const write = gate();
    holdCommand("write_project_file", { "a.txt": write });
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "1");
    await user.click(saveButton());
    expect(saveButton()).toBeDisabled();
    await typeAtEnd(user, "a.txt", "2");

    write.open();
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(core.files.get("/p")!.get("a.txt")).toBe("alpha1");
    expect(dirtyDot()).toBeInTheDocument();
  });

  it.each([
    // Tabs, non-ASCII text and a missing final newline, in each line end the editor keeps.
    [
      "CR LF",
      "src/w.ts",
      'function f() {\r\n\tconst café = "ü";\r\n\tlet n = 1;',
      'function f() {\r\n\tconst café = "ü";\r\n\tlet n = 1;\r\n\tn++',
      null,
    ],
    ["LF", "notes.txt", "\tkey: wörd\n\tend", "\tkey: wörd\n\tend\n\tn++", null],
    [
      "mixed, CR LF most",
      "m.txt",
      "\ta\r\n\tb\r\n\tc\n\td",
      "\ta\r\n\tb\r\n\tc\r\n\td\r\n\tn++",
      "Mixed line ends; Save writes CRLF",
    ],
    ["mixed, LF most", "m.txt", "\ta\n\tb\r\n\tc\n\td", "\ta\n\tb\n\tc\n\td\n\tn++", "Mixed line ends; Save writes LF"],
  ])(
    "keeps the file's bytes through load, edit and save (%s)",
    async (_name, path, content, saved, notice) => {
      core.files.get("/p")!.set(path, content);
      const { user } = await renderOpen(path);
      const noticeShown = () => document.querySelector(".editor-notice")?.textContent ?? null;
      expect(noticeShown()).toBe(notice);
      expect(dirtyDot()).toBeNull();

      // A change typed and taken back is no change, whatever line ends the file mixes.
      await typeAtEnd(user, path, "!{Backspace}");
      expect(dirtyDot()).toBeNull();

      // Enter keeps the line's indentation (a tab here).
      await typeAtEnd(user, path, "{Enter}n++");
      expect(dirtyDot()).toBeInTheDocument();
      await user.click(saveButton());
      await waitFor(() => expect(dirtyDot()).toBeNull());
      expect(core.files.get("/p")!.get(path)).toBe(saved);
      // Written with one line end, the file no longer mixes them.
      expect(noticeShown()).toBeNull();
    },
  );

  it("saves on Ctrl+S only when Save would", async () => {
    const write = gate();
    holdCommand("write_project_file", { "a.txt": write });
    const { user } = await renderOpen();
    await user.click(editor("a.txt"));
    await user.keyboard("{Control>}s{/Control}");
    await settle();
    expect(core.calls("write_project_file")).toEqual([]);

    await typeAtEnd(user, "a.txt", "!");
    await user.keyboard("{Control>}s{/Control}");
    await waitFor(() => expect(core.calls("write_project_file")).toHaveLength(1));
    expect(saveButton()).toBeDisabled();
    await user.keyboard("?{Control>}s{/Control}");
    await settle();
    expect(core.calls("write_project_file")).toHaveLength(1);

    write.open();
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(core.files.get("/p")!.get("a.txt")).toBe("alpha!");
    await user.keyboard("{Control>}s{/Control}");
    await waitFor(() => expect(core.files.get("/p")!.get("a.txt")).toBe("alpha!?"));
  });

  it("indents with Tab and Shift+Tab, moves on with Escape then Tab, and undoes and redoes", async () => {
    const { user } = await renderOpen();
    await user.click(editor("a.txt"));
    await user.keyboard("{Tab}");
    expect(textOf("a.txt")).toBe("  alpha");
    await user.keyboard("{Shift>}{Tab}{/Shift}");
    expect(textOf("a.txt")).toBe("alpha");
    // Escape first, and Tab moves on instead, for keyboard users.
    await user.keyboard("{Escape}");
    await user.tab();
    expect(instructionField()).toHaveFocus();
    expect(textOf("a.txt")).toBe("alpha");
    await typeAtEnd(user, "a.txt", "!");
    await user.keyboard("{Control>}z{/Control}");
    expect(textOf("a.txt")).toBe("alpha");
    await user.keyboard("{Control>}y{/Control}");
    expect(textOf("a.txt")).toBe("alpha!");
    await user.keyboard("{Control>}z{/Control}");
    expect(textOf("a.txt")).toBe("alpha");
    // user-event gives keys no key code, which the editor needs to read Ctrl+Shift+Z.
    fireEvent.keyDown(editor("a.txt"), { key: "Z", code: "KeyZ", keyCode: 90, ctrlKey: true, shiftKey: true });
    expect(textOf("a.txt")).toBe("alpha!");
  });

  it("starts the history again when a file is opened or read again", async () => {
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "!");
    await user.click(screen.getByRole("button", { name: "a.txt" }));
    await answerQuestion(user, "Save changes to a.txt?", "Don't save");
    await waitFor(() => expect(textOf("a.txt")).toBe("alpha"));
    await user.click(editor("a.txt"));
    await user.keyboard("{Control>}z{/Control}");
    expect(textOf("a.txt")).toBe("alpha");
    expect(dirtyDot()).toBeNull();
  });

  it("opens search with Ctrl+F and go to line with Ctrl+Alt+G", async () => {
    const { user } = await renderOpen();
    await user.click(editor("a.txt"));
    await user.keyboard("{Control>}f{/Control}");
    expect(await screen.findByRole("textbox", { name: "Find" })).toBeInTheDocument();
    await user.click(editor("a.txt"));
    await user.keyboard("{Control>}{Alt>}g{/Alt}{/Control}");
    expect(await screen.findByRole("textbox", { name: /line/i })).toBeInTheDocument();
  });
});

describe("syntax colours", () => {
  it.each([
    ["JSX in a .tsx file", "src/view.tsx", 'const view = <div className="x">hi</div>;', [
      ["tok-keyword", "const"],
      ["tok-tag", "div"],
      ["tok-string", '"x"'],
    ]],
    ["a # comment in a .py file", "tool.py", "# note\nvalue = 1\n", [
      ["tok-comment", "# note"],
      ["tok-number", "1"],
    ]],
    ["a shell script", "run.sh", "# go\necho 'hi'\n", [["tok-comment", "# go"]]],
    ["TOML", "Cargo.toml", '[package]\nname = "q"\n', [["tok-string", '"q"']]],
  ])("colours %s by the file's name", async (_name, path, content, tokens) => {
    core.files.get("/p")!.set(path, content);
    await renderOpen(path);
    for (const [style, text] of tokens) {
      await waitFor(() => {
        const found = [...editor(path).querySelectorAll(`.${style}`)].map((node) => node.textContent);
        expect(found).toContain(text);
      });
    }
  });

  it("shows any other file as plain text", async () => {
    core.files.get("/p")!.set("notes.unknown", "const x = 1; # not a comment");
    await renderOpen("notes.unknown");
    await settle();
    expect(editor("notes.unknown").querySelector("[class^=tok-], [class*=' tok-']")).toBeNull();
  });
});

describe("rewrite", () => {
  it("replaces the whole text with the answer as it comes, empties the instruction and writes nothing", async () => {
    await addProviderKey(services.keys, providers.url);
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", " unsaved");
    providers.script("```js\nrewritten\n```");
    await user.type(instructionField(), "  rename it  {Enter}");

    await waitFor(() => expect(textOf("a.txt")).toBe("```js\nrewritten\n```"));
    expect(instructionField().value).toBe("");
    expect(dirtyDot()).toBeInTheDocument();
    expect(core.files.get("/p")!.get("a.txt")).toBe("alpha");
    const sent = JSON.parse(providers.requests[0].body) as { messages: { content: string }[] };
    expect(sent.messages.at(-1)!.content).toBe(
      "File: a.txt\n\nCurrent content:\nalpha unsaved\n\nInstruction: rename it",
    );
  });

  it("leaves the file clean when the answer equals the saved text", async () => {
    await addProviderKey(services.keys, providers.url);
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "!");
    providers.script("alpha");
    await user.type(instructionField(), "undo that");
    await user.click(applyButton());
    await waitFor(() => expect(textOf("a.txt")).toBe("alpha"));
    expect(dirtyDot()).toBeNull();
  });

  it("starts nothing for a blank instruction, nor a second time while one runs", async () => {
    await addProviderKey(services.keys, held.url);
    const { user } = await renderOpen();
    await user.type(instructionField(), "   {Enter}");
    expect(applyButton()).toBeDisabled();

    await user.clear(instructionField());
    await user.type(instructionField(), "first{Enter}");
    await waitFor(() => expect(held.held).toHaveLength(1));
    expect(screen.queryByRole("button", { name: "Apply" })).toBeNull();
    await user.type(instructionField(), " still editable{Enter}");
    expect(instructionField().value).toBe("first still editable");

    // Another file opened meanwhile does not end the rewrite that runs, nor allow a second one.
    await user.click(screen.getByRole("button", { name: "src/b.ts" }));
    await screen.findByRole("textbox", { name: "src/b.ts" });
    expect(stopButton()).toBeEnabled();
    await user.type(instructionField(), "{Enter}");
    await settle();
    expect(held.held).toHaveLength(1);

    held.answer("done");
    await waitFor(() => expect(applyButton()).toBeEnabled());
    expect(held.held).toHaveLength(0);
  });

  it("is stopped by the busy button: Request stopped, text and instruction kept, the request counted", async () => {
    const key = await addProviderKey(services.keys, held.url);
    const bodies = countBodiesRead();
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", " typed");
    await user.type(instructionField(), "rename{Enter}");
    await waitFor(() => expect(held.held).toHaveLength(1));
    const request = held.held[0];
    const closed = new Promise((resolve) => request.on("close", resolve));
    expect(stopButton()).toHaveClass("primary-btn");
    expect(stopButton().querySelector(".spin")).not.toBeNull();

    await user.click(stopButton());
    expect(errorLine()).toBe("Request stopped");
    expect(applyButton()).toBeEnabled();
    expect(textOf("a.txt")).toBe("alpha typed");
    expect(instructionField().value).toBe("rename");
    expect(services.limiter.countRecentRequests(key)).toBe(1);
    await closed; // the connection was given up, not left to hang
    held.held.splice(0);

    // The answer of a stopped request can no longer land: a new one goes out and is applied.
    await user.click(applyButton());
    await waitFor(() => expect(held.held).toHaveLength(1));
    held.answer("second answer");
    await waitFor(() => expect(textOf("a.txt")).toBe("second answer"));
    expect(errorLine()).toBeNull();
    expect(bodies.read).toBe(1);
    expect(services.limiter.countRecentRequests(key)).toBe(2);
  });
});

describe("a streamed rewrite", () => {
  const previewPane = () => screen.queryByLabelText(REWRITE_PREVIEW_LABEL);

  it("grows in a read-only pane while the editor stays editable, and replaces the text once whole", async () => {
    await addProviderKey(services.keys, providers.url, { provider: "anthropic", streamReplies: true });
    const { user } = await renderOpen();
    providers.script({ text: "line one\nline two\nline three\n", pieceLength: 5, holdLast: true });
    await user.type(instructionField(), "three lines{Enter}");

    await waitFor(() => expect(previewPane()).toHaveTextContent("line one line two line three"));
    expect(screen.getByText(/Rewriting… 3 lines so far/)).toBeInTheDocument();
    expect(textOf("a.txt")).toBe("alpha");
    await typeAtEnd(user, "a.txt", "!");
    expect(textOf("a.txt")).toBe("alpha!");
    // Typed back: the text is again the one the rewrite was made from.
    await typeAtEnd(user, "a.txt", "{Backspace}");

    providers.release();
    await waitFor(() => expect(textOf("a.txt")).toBe("line one\nline two\nline three\n"));
    expect(previewPane()).toBeNull();
    // Shown as a difference to review, as any rewrite.
    expect(screen.getByRole("toolbar", { name: "Agent changes" })).toBeInTheDocument();
  });

  it.each([
    ["Stop", { text: "half a file", holdLast: true }, "Request stopped"],
    ["a failure part way", { text: "half a file", streamError: "Overloaded" }, "Overloaded"],
    [
      "a cut-off",
      { text: "half a file", cutOff: true },
      "The rewrite was cut off at 1,024 tokens, so the file was left as it was. Raise Max tokens for this key in Keys & Settings.",
    ],
  ])("leaves the editor's text exactly as it was after %s", async (name, item, shown) => {
    await addProviderKey(services.keys, providers.url, { provider: "gemini", streamReplies: true });
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", " typed");
    providers.script({ ...item, pieceLength: 4 });
    await user.type(instructionField(), "rewrite{Enter}");
    if (name === "Stop") {
      // Gemini's last event, held, carries the last piece: the rest is in.
      await waitFor(() => expect(previewPane()).toHaveTextContent("half a f"));
      await user.click(stopButton());
    }
    await waitFor(() => expect(errorLine()).toBe(shown));
    expect(previewPane()).toBeNull();
    expect(textOf("a.txt")).toBe("alpha typed");
    expect(instructionField().value).toBe("rewrite");
    expect(screen.queryByRole("toolbar", { name: "Agent changes" })).toBeNull();
  });
});

describe("a rewrite under review", () => {
  // Two chunks, far enough apart to stay two; the file has CR LF line ends, the answer LF.
  const OLD = "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\r\n";
  const ANSWER = "ONE\ntwo\nthree\nfour\nfive\nsix\nSEVEN\n";
  const MIX = "one\ntwo\nthree\nfour\nfive\nsix\nSEVEN\n";
  const crlf = (text: string) => text.replaceAll("\n", "\r\n");
  const lf = (text: string) => text.replaceAll("\r\n", "\n");
  const removedLines = () => [...document.querySelectorAll(".cm-deletedLine")].map((line) => line.textContent);
  const reviewBar = () => screen.queryByRole("toolbar", { name: "Agent changes" });

  async function rewritten() {
    await addProviderKey(services.keys, providers.url);
    core.files.get("/p")!.set("list.txt", OLD);
    const opened = await renderOpen("list.txt");
    providers.script(ANSWER);
    await opened.user.type(instructionField(), "shout{Enter}");
    await waitFor(() => expect(reviewBar()).toBeInTheDocument());
    return opened;
  }

  it("puts the answer in the text at once and shows each changed chunk against the old lines", async () => {
    await rewritten();
    expect(textOf("list.txt")).toBe(ANSWER);
    expect(dirtyDot()).toBeInTheDocument();
    expect(removedLines()).toEqual(["one", "seven"]);
    expect(screen.getAllByRole("button", { name: "Accept" })).toHaveLength(2);
    expect(screen.getAllByRole("button", { name: "Reject" })).toHaveLength(2);
    expect(within(reviewBar()!).getByRole("button", { name: "Accept all" })).toBeEnabled();
    expect(core.files.get("/p")!.get("list.txt")).toBe(OLD);
  });

  it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, string]>([
    ["Accept all keeps the answer", (user) => user.click(screen.getByRole("button", { name: "Accept all" })), ANSWER],
    ["Reject all puts the old text back", (user) => user.click(screen.getByRole("button", { name: "Reject all" })), lf(OLD)],
    [
      "each chunk answered on its own gives the mix",
      async (user) => {
        await user.click(screen.getAllByRole("button", { name: "Reject" })[0]);
        expect(removedLines()).toEqual(["seven"]);
        expect(reviewBar()).toBeInTheDocument();
        await user.click(screen.getByRole("button", { name: "Accept" }));
      },
      MIX,
    ],
    [
      "one undo takes the whole rewrite back",
      async (user) => {
        await user.click(editor("list.txt"));
        await user.keyboard("{Control>}z{/Control}");
      },
      lf(OLD),
    ],
  ])("%s, and ends the review", async (_name, answer, text) => {
    const { user } = await rewritten();
    await answer(user);
    expect(textOf("list.txt")).toBe(text);
    expect(reviewBar()).toBeNull();
    expect(document.querySelector(".cm-deletedChunk")).toBeNull();
    if (text === lf(OLD)) {
      expect(dirtyDot()).toBeNull();
      return;
    }
    // Save writes the kept text in the file's own line ends.
    await user.click(saveButton());
    await waitFor(() => expect(core.files.get("/p")!.get("list.txt")).toBe(crlf(text)));
  });
});

describe("failures", () => {
  it.each([
    ["the core's text", "Invalid project folder: No such file or directory (os error 2)"],
    ["the fallback", ""],
  ])("a failed listing shows %s beside No files found", async (_name, text) => {
    core.handle("list_project_files", () => {
      throw new CoreFailure(text);
    });
    renderWithServices(<EditorPanel projectRoot="/p" />, services);
    await screen.findByText("No files found");
    expect(errorLine()).toBe(text || "Could not list files");
  });

  it.each([
    ["too large", "File too large (max 512KB)", "File too large (max 512KB)"],
    ["not UTF-8", "stream did not contain valid UTF-8", "stream did not contain valid UTF-8"],
    ["failing without a text", "", "Could not read file"],
  ])("a file that could not be read (%s) offers nothing to edit or save", async (_name, text, shown) => {
    const user = userEvent.setup();
    await addProviderKey(services.keys, providers.url);
    let refuse = true;
    core.handle("read_project_file", (args) => {
      if (refuse) throw new CoreFailure(text);
      return core.files.get("/p")!.get(String(args.relative))!;
    });
    renderWithServices(<EditorPanel projectRoot="/p" />, services);
    await user.click(await screen.findByRole("button", { name: "a.txt" }));
    await waitFor(() => expect(errorLine()).toBe(shown));

    expect(screen.queryByRole("textbox", { name: "a.txt" })).toBeNull();
    const notice = screen.getByRole("status");
    expect(within(notice).getByText("a.txt")).toHaveClass("editor-path");
    expect(within(notice).getByText(shown)).toBeInTheDocument();
    expect(saveButton()).toBeDisabled();
    expect(instructionField()).toBeDisabled();
    expect(applyButton()).toBeDisabled();

    // The notice outlives the error line, which the next operation clears.
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(errorLine()).toBeNull());
    expect(within(screen.getByRole("status")).getByText(shown)).toBeInTheDocument();
    expect(core.calls("write_project_file")).toEqual([]);
    expect(providers.requests).toHaveLength(0);

    // Only a successful read makes the file editable again.
    refuse = false;
    await user.click(screen.getByRole("button", { name: "a.txt" }));
    await screen.findByRole("textbox", { name: "a.txt" });
    expect(textOf("a.txt")).toBe("alpha");
    expect(screen.queryByRole("status")).toBeNull();
    expect(instructionField()).toBeEnabled();
    await typeAtEnd(user, "a.txt", "!");
    expect(saveButton()).toBeEnabled();
  });

  it.each([
    ["the core's text", "Permission denied (os error 13)"],
    ["the fallback", ""],
  ])("a failed save shows %s and the file stays dirty", async (_name, text) => {
    const { user } = await renderOpen();
    core.handle("write_project_file", () => {
      throw new CoreFailure(text);
    });
    await typeAtEnd(user, "a.txt", "!");
    await user.click(saveButton());
    await waitFor(() => expect(errorLine()).toBe(text || "Could not save file"));
    expect(dirtyDot()).toBeInTheDocument();
    expect(saveButton()).toBeEnabled();
  });

  it.each([
    ["the agent's message", false, NO_KEY],
    ["the fallback", true, "Agent edit failed"],
  ])("a failed rewrite shows %s and keeps text and instruction", async (_name, withKey, shown) => {
    if (withKey) {
      await addProviderKey(services.keys, providers.url);
      storage.refuse = true; // recording the key's use fails without a text
    }
    const { user } = await renderOpen();
    await user.type(instructionField(), "rename");
    await user.click(applyButton());
    await waitFor(() => expect(errorLine()).toBe(shown));
    expect(textOf("a.txt")).toBe("alpha");
    expect(instructionField().value).toBe("rename");
    expect(applyButton()).toBeEnabled();
    expect(providers.requests).toHaveLength(0);
  });
});

describe("results belong to the file they were made for", () => {
  it("closes the open file when the folder changes and lists the new folder", async () => {
    core.project("/q", { "a.txt": "q's a", "q.txt": "q" });
    const { user, rerender } = await renderOpen();
    await typeAtEnd(user, "a.txt", " from p");

    rerender(<EditorPanel projectRoot="/q" />);
    await screen.findByRole("button", { name: "q.txt" });
    expect(screen.getByText("Select a file from the project tree")).toBeInTheDocument();
    expect(screen.queryByRole("textbox", { name: "a.txt" })).toBeNull();
    expect(saveButton()).toBeDisabled();
    expect(core.calls("list_project_files").at(-1)).toEqual({ root: "/q", maxDepth: 5 });
    expect(core.calls("write_project_file")).toEqual([]);
    expect(core.files.get("/q")!.get("a.txt")).toBe("q's a");
  });

  it("drops a read that ends after the folder changed", async () => {
    const read = gate();
    holdCommand("read_project_file", { "a.txt": read });
    const user = userEvent.setup();
    core.project("/q", { "q.txt": "q" });
    const { rerender } = renderWithServices(<EditorPanel projectRoot="/p" />, services);
    await user.click(await screen.findByRole("button", { name: "a.txt" }));

    rerender(<EditorPanel projectRoot="/q" />);
    await screen.findByRole("button", { name: "q.txt" });
    read.open();
    await settle();
    expect(screen.getByText("Select a file from the project tree")).toBeInTheDocument();
  });

  it("disables Save and Apply while a read runs", async () => {
    const read = gate();
    holdCommand("read_project_file", { "src/b.ts": read });
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "!");
    await user.type(instructionField(), "rename");
    expect(saveButton()).toBeEnabled();
    expect(applyButton()).toBeEnabled();

    await user.click(screen.getByRole("button", { name: "src/b.ts" }));
    await answerQuestion(user, "Save changes to a.txt?", "Don't save");
    expect(screen.queryByRole("textbox", { name: "src/b.ts" })).toBeNull();
    expect(saveButton()).toBeDisabled();
    expect(applyButton()).toBeDisabled();
    await user.type(instructionField(), "{Enter}");
    expect(providers.requests).toHaveLength(0);

    read.open();
    await screen.findByRole("textbox", { name: "src/b.ts" });
    expect(textOf("src/b.ts")).toBe("beta");
    expect(saveButton()).toBeDisabled();
    expect(applyButton()).toBeEnabled();
    expect(core.calls("write_project_file")).toEqual([]);
  });

  it("drops a read that ends after another file was opened", async () => {
    const read = gate();
    holdCommand("read_project_file", { "a.txt": read });
    const user = userEvent.setup();
    renderWithServices(<EditorPanel projectRoot="/p" />, services);
    await user.click(await screen.findByRole("button", { name: "a.txt" }));
    await user.click(screen.getByRole("button", { name: "src/b.ts" }));
    await screen.findByRole("textbox", { name: "src/b.ts" });

    read.open();
    await settle();
    expect(textOf("src/b.ts")).toBe("beta");
    expect(dirtyDot()).toBeNull();
  });

  it("drops a save that ends after another file was opened; the write itself goes to its own file", async () => {
    const write = gate();
    holdCommand("write_project_file", { "a.txt": write });
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", " saved");
    await user.click(saveButton());
    await user.click(screen.getByRole("button", { name: "src/b.ts" }));
    // Not written yet: the text still counts as unsaved.
    await answerQuestion(user, "Save changes to a.txt?", "Don't save");
    await screen.findByRole("textbox", { name: "src/b.ts" });
    // The write still runs: Save stays busy, also once the new file has changes.
    await typeAtEnd(user, "src/b.ts", "!");
    expect(saveButton()).toBeDisabled();
    expect(saveButton().querySelector(".spin")).not.toBeNull();
    await typeAtEnd(user, "src/b.ts", "{Backspace}");

    write.open();
    await waitFor(() => expect(core.files.get("/p")!.get("a.txt")).toBe("alpha saved"));
    await settle();
    expect(textOf("src/b.ts")).toBe("beta");
    expect(dirtyDot()).toBeNull();
    expect(saveButton()).toBeDisabled();
  });

  it("drops a rewrite that ends after another file was opened", async () => {
    await addProviderKey(services.keys, held.url);
    const bodies = countBodiesRead();
    const { user } = await renderOpen();
    await user.type(instructionField(), "rename");
    await user.click(applyButton());
    await waitFor(() => expect(held.held).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "src/b.ts" }));
    await screen.findByRole("textbox", { name: "src/b.ts" });
    expect(stopButton()).toBeEnabled();

    held.answer("rewritten a");
    await waitFor(() => expect(bodies.read).toBe(1));
    await settle();
    expect(textOf("src/b.ts")).toBe("beta");
    expect(dirtyDot()).toBeNull();
    expect(instructionField().value).toBe("rename");
  });
});

describe("unsaved changes are asked about, not dropped", () => {
  const SAVE_A = "Save changes to a.txt?";

  it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, string, string | null]>([
    ["Save writes, then opens", (user) => answerQuestion(user, SAVE_A, "Save"), "alpha!", "src/b.ts"],
    ["Don't save opens without writing", (user) => answerQuestion(user, SAVE_A, "Don't save"), "alpha", "src/b.ts"],
    ["Cancel keeps the file and its text", (user) => answerQuestion(user, SAVE_A, "Cancel"), "alpha", null],
    [
      "Escape is Cancel",
      async (user) => {
        await screen.findByRole("dialog", { name: SAVE_A });
        await user.keyboard("{Escape}");
      },
      "alpha",
      null,
    ],
  ])("opening another file asks first: %s", async (_name, answer, onDisk, opened) => {
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "!");
    await user.click(screen.getByRole("button", { name: "src/b.ts" }));
    await answer(user);
    if (opened !== null) {
      await screen.findByRole("textbox", { name: opened });
      expect(textOf(opened)).toBe("beta");
    } else {
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      expect(textOf("a.txt")).toBe("alpha!");
      expect(dirtyDot()).toBeInTheDocument();
      expect(screen.getByRole("button", { name: "a.txt" })).toHaveClass("is-active");
    }
    expect(core.files.get("/p")!.get("a.txt")).toBe(onDisk);
  });

  it("pressing the open file's path asks too, and Save saves before it is read again", async () => {
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", " kept");
    await user.click(screen.getByRole("button", { name: "a.txt" }));
    await answerQuestion(user, SAVE_A, "Save");
    await waitFor(() => expect(core.calls("read_project_file").length).toBe(3));
    expect(core.files.get("/p")!.get("a.txt")).toBe("alpha kept");
    expect(textOf("a.txt")).toBe("alpha kept");
    expect(dirtyDot()).toBeNull();
  });

  it("a Save that fails shows its error and cancels the open", async () => {
    const { user } = await renderOpen();
    core.handle("write_project_file", () => {
      throw new CoreFailure("Permission denied (os error 13)");
    });
    await typeAtEnd(user, "a.txt", "!");
    await user.click(screen.getByRole("button", { name: "src/b.ts" }));
    await answerQuestion(user, SAVE_A, "Save");
    await waitFor(() => expect(errorLine()).toBe("Permission denied (os error 13)"));
    expect(textOf("a.txt")).toBe("alpha!");
    expect(screen.getByRole("button", { name: "a.txt" })).toHaveClass("is-active");
  });

  it("tells the guard while the text is unsaved, and the guard's Save writes it", async () => {
    const { user, unmount } = await renderOpen();
    const guard = services.unsavedChanges;
    expect(guard.getSnapshot()).toBe(false);
    await typeAtEnd(user, "a.txt", "!");
    expect(guard.getSnapshot()).toBe(true);

    // As signing out, another folder or closing the window ask.
    const leaving = guard.confirmLeave();
    await answerQuestion(user, SAVE_A, "Save");
    expect(await leaving).toBe(true);
    expect(core.files.get("/p")!.get("a.txt")).toBe("alpha!");
    expect(guard.getSnapshot()).toBe(false);

    await typeAtEnd(user, "a.txt", "?");
    const discarding = guard.confirmLeave();
    await answerQuestion(user, SAVE_A, "Don't save");
    expect(await discarding).toBe(true);
    // Dropped: the text is the file's again, and nothing is left to ask about.
    await waitFor(() => expect(textOf("a.txt")).toBe("alpha!"));
    expect(guard.getSnapshot()).toBe(false);

    await typeAtEnd(user, "a.txt", "?");
    expect(guard.getSnapshot()).toBe(true);
    unmount();
    expect(guard.getSnapshot()).toBe(false);
  });
});

describe("a rewrite of text that changed while it ran", () => {
  it.each([
    ["typed into", async (user: ReturnType<typeof userEvent.setup>) => typeAtEnd(user, "a.txt", " typed")],
    ["read again after the chat wrote the file", async () => {
      core.files.get("/p")!.set("a.txt", "alpha from the chat");
      act(() => services.fileChanges.notify({ root: "/p", path: "a.txt" }));
      await waitFor(() => expect(textOf("a.txt")).toBe("alpha from the chat"));
    }],
  ])("is not put in when the text was %s, and Apply runs it again", async (_name, change) => {
    await addProviderKey(services.keys, held.url);
    const { user } = await renderOpen();
    await user.type(instructionField(), "rename{Enter}");
    await waitFor(() => expect(held.held).toHaveLength(1));
    await change(user);
    const now = textOf("a.txt");

    held.answer("rewritten");
    await waitFor(() => expect(errorLine()).toBe(REWRITE_NOT_APPLIED));
    expect(textOf("a.txt")).toBe(now);
    expect(instructionField().value).toBe("rename");
    expect(screen.queryByRole("toolbar", { name: "Agent changes" })).toBeNull();

    await user.click(applyButton());
    await waitFor(() => expect(held.held).toHaveLength(1));
    held.answer("rewritten again");
    await waitFor(() => expect(textOf("a.txt")).toBe("rewritten again"));
    expect(errorLine()).toBeNull();
  });

  it("a streamed one too: the pane goes and the typed text stays", async () => {
    await addProviderKey(services.keys, providers.url, { provider: "anthropic", streamReplies: true });
    const { user } = await renderOpen();
    providers.script({ text: "line one\nline two\n", pieceLength: 5, holdLast: true });
    await user.type(instructionField(), "two lines{Enter}");
    await waitFor(() => expect(screen.queryByLabelText(REWRITE_PREVIEW_LABEL)).toHaveTextContent("line one"));
    await typeAtEnd(user, "a.txt", "!");

    providers.release();
    await waitFor(() => expect(errorLine()).toBe(REWRITE_NOT_APPLIED));
    expect(screen.queryByLabelText(REWRITE_PREVIEW_LABEL)).toBeNull();
    expect(textOf("a.txt")).toBe("alpha!");
    expect(instructionField().value).toBe("two lines");
    expect(applyButton()).toBeEnabled();
  });
});

describe("Save and the file on disk", () => {
  const CHANGED = "a.txt changed on disk since it was opened.";
  const REMOVED = "a.txt was removed on disk since it was opened.";

  it.each<[string, string, string, string, boolean]>([
    ["Overwrite writes the editor's text", "Overwrite", "alpha!", "alpha!", false],
    ["Reload shows the file's text, without a further question", "Reload", "changed elsewhere", "changed elsewhere", false],
    ["Cancel writes nothing and keeps the text", "Cancel", "changed elsewhere", "alpha!", true],
  ])("a file changed by another program is not written over: %s", async (_name, answer, onDisk, shown, dirty) => {
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "!");
    core.files.get("/p")!.set("a.txt", "changed elsewhere");
    await user.click(saveButton());
    const dialog = await screen.findByRole("dialog", { name: CHANGED });
    expect([...dialog.querySelectorAll("button")].map((button) => button.textContent)).toEqual([
      "Overwrite",
      "Reload",
      "Cancel",
    ]);
    // The answer that loses nothing has the focus.
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveFocus();
    expect(core.calls("write_project_file")).toEqual([]);

    await answerQuestion(user, CHANGED, answer);
    await waitFor(() => expect(textOf("a.txt")).toBe(shown));
    await waitFor(() => expect(dirtyDot() !== null).toBe(dirty));
    expect(core.files.get("/p")!.get("a.txt")).toBe(onDisk);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("Escape on the changed-on-disk question is Cancel", async () => {
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "!");
    core.files.get("/p")!.set("a.txt", "changed elsewhere");
    await user.click(saveButton());
    await screen.findByRole("dialog", { name: CHANGED });
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.files.get("/p")!.get("a.txt")).toBe("changed elsewhere");
    expect(saveButton()).toBeEnabled();
  });

  it.each([
    ["Save writes it again", "Save", "alpha!"],
    ["Cancel leaves it gone", "Cancel", undefined],
  ])("a file removed meanwhile: %s", async (_name, answer, onDisk) => {
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "!");
    core.files.get("/p")!.delete("a.txt");
    await user.click(saveButton());
    const dialog = await screen.findByRole("dialog", { name: REMOVED });
    expect([...dialog.querySelectorAll("button")].map((button) => button.textContent)).toEqual(["Save", "Cancel"]);
    await answerQuestion(user, REMOVED, answer);
    // Written, the file is clean; cancelled, it stays dirty with Save ready.
    if (onDisk !== undefined) await waitFor(() => expect(dirtyDot()).toBeNull());
    else await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(core.files.get("/p")!.get("a.txt")).toBe(onDisk);
  });

  it("compares with the last text written, so a second save does not ask", async () => {
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "1");
    await user.click(saveButton());
    await waitFor(() => expect(dirtyDot()).toBeNull());
    await typeAtEnd(user, "a.txt", "2");
    await user.click(saveButton());
    await waitFor(() => expect(core.files.get("/p")!.get("a.txt")).toBe("alpha12"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a check that cannot read the folder writes nothing and shows why", async () => {
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", "!");
    core.handle("read_project_file", () => {
      throw new CoreFailure("Invalid project folder: No such file or directory (os error 2)");
    });
    await user.click(saveButton());
    await waitFor(() => expect(errorLine()).toBe("Invalid project folder: No such file or directory (os error 2)"));
    expect(core.calls("write_project_file")).toEqual([]);
    expect(dirtyDot()).toBeInTheDocument();
  });
});

describe("a file the chat wrote or put back", () => {
  const CHAT_CHANGED = "a.txt was changed by the chat; Save will ask before overwriting.";

  it("is read again by a clean editor", async () => {
    await renderOpen();
    core.files.get("/p")!.set("a.txt", "applied by the chat");
    act(() => services.fileChanges.notify({ root: "/p", path: "./a.txt" }));
    await waitFor(() => expect(textOf("a.txt")).toBe("applied by the chat"));
    expect(dirtyDot()).toBeNull();
    expect(errorLine()).toBeNull();
  });

  it("leaves a dirty editor's text, says so, and Save asks before writing over it", async () => {
    const { user } = await renderOpen();
    await typeAtEnd(user, "a.txt", " typed");
    core.files.get("/p")!.set("a.txt", "applied by the chat");
    act(() => services.fileChanges.notify({ root: "/p", path: "a.txt" }));
    await waitFor(() => expect(errorLine()).toBe(CHAT_CHANGED));
    expect(textOf("a.txt")).toBe("alpha typed");

    await user.click(saveButton());
    await answerQuestion(user, "a.txt changed on disk since it was opened.", "Cancel");
    expect(core.files.get("/p")!.get("a.txt")).toBe("applied by the chat");
  });

  it.each([
    ["another file", { root: "/p", path: "src/b.ts" }],
    ["the same path in another folder", { root: "/q", path: "a.txt" }],
  ])("changes nothing for %s", async (_name, change) => {
    await renderOpen();
    const reads = core.calls("read_project_file").length;
    act(() => services.fileChanges.notify(change));
    await settle();
    expect(core.calls("read_project_file")).toHaveLength(reads);
    expect(errorLine()).toBeNull();
  });
});
