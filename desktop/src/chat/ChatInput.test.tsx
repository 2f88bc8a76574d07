// Attaching files to a message, through the whole chat panel: the real modules, the fake core and
// the provider stand-in, which records exactly what reached it.
import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import type { AppServices } from "../appServices";
import {
  bubbles,
  diffRows,
  errorLine,
  field,
  sendAndWaitForReply,
  sentMessages,
  waitForReply,
  answeredRows,
} from "../test/chatPanel";
import { CoreFailure, installFakeCore, type FakeCore } from "../test/fakeCore";
import { addProviderKey, freshServices } from "../test/panels";
import { renderWithServices } from "../test/services";
import { ChatPanel } from "./ChatPanel";

const F = "```";

let providers: Providers;
beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());

let core: FakeCore;
let services: AppServices;
let user: ReturnType<typeof userEvent.setup>;

beforeEach(async () => {
  providers.reset();
  core = installFakeCore().project("/p", {
    "README.md": "# Readme\n",
    "src/a.txt": "x",
    "src/b.ts": "old b",
    "docs/about.md": "about",
  });
  ({ services } = await freshServices());
  await addProviderKey(services.keys, providers.url);
  Element.prototype.scrollIntoView = vi.fn();
  user = userEvent.setup();
  renderWithServices(<ChatPanel projectRoot="/p" />, services);
});
afterEach(() => {
  cleanup();
  delete window.__QUILLON__;
});

const attachButton = () => screen.getByRole("button", { name: "Attach file" });
const list = () => screen.queryByRole("listbox", { name: "Project files" });
const options = () => within(list()!).queryAllByRole("option").map((option) => option.textContent);
const highlighted = () => within(list()!).getByRole("option", { selected: true }).textContent;

/** The chips above the field, by path. */
function chips(): string[] {
  const footer = document.querySelector(".chat-footer")!;
  return [...footer.querySelectorAll(".attachment-chip-path")].map((chip) => chip.textContent ?? "");
}

async function attachByButton(search: string) {
  await user.click(attachButton());
  await user.keyboard(search);
  await waitFor(() => expect(options().length).toBeGreaterThan(0));
  await user.keyboard("{Enter}");
}

/** The last user message that reached the stand-in. */
function lastSent(): string {
  return sentMessages(providers, providers.requests.length - 1).at(-1)!.content;
}

describe("the attach list", () => {
  it("opens from the button with its own search field; types filter, arrows move, Enter adds", async () => {
    await user.click(attachButton());
    const search = screen.getByRole("combobox", { name: "Search files" });
    expect(search).toHaveFocus();
    await waitFor(() => expect(options()).toEqual(["README.md", "docs/about.md", "src/a.txt", "src/b.ts"]));
    expect(core.calls("list_project_files")).toEqual([{ root: "/p", maxDepth: 5 }]);

    await user.keyboard("src");
    expect(options()).toEqual(["src/a.txt", "src/b.ts"]);
    expect(highlighted()).toBe("src/a.txt");
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(highlighted()).toBe("src/b.ts");
    await user.keyboard("{ArrowUp}");
    expect(highlighted()).toBe("src/a.txt");
    await user.keyboard("{ArrowDown}{Enter}");

    expect(chips()).toEqual(["src/b.ts"]);
    expect(list()).toBeNull();
    expect(field()).toHaveFocus();
  });

  it("adds a file by click, and leaves out files already attached", async () => {
    await attachByButton("a.txt");
    await user.click(attachButton());
    await waitFor(() => expect(options()).toEqual(["README.md", "docs/about.md", "src/b.ts"]));
    await user.click(screen.getByRole("option", { name: "docs/about.md" }));
    expect(chips()).toEqual(["src/a.txt", "docs/about.md"]);
    expect(list()).toBeNull();
  });

  it("closes on Escape and on a second press of the button, adding nothing", async () => {
    await user.click(attachButton());
    await waitFor(() => expect(options().length).toBe(4));
    await user.keyboard("{Escape}");
    expect(list()).toBeNull();
    expect(field()).toHaveFocus();

    await user.click(attachButton());
    expect(list()).not.toBeNull();
    await user.click(attachButton());
    expect(list()).toBeNull();
    expect(chips()).toEqual([]);
  });

  it("draws the first 50 matches and says how many more there are", async () => {
    core.project("/p", Object.fromEntries(Array.from({ length: 1234 }, (_, n) => [`f/${n}.txt`, ""])));
    await user.click(attachButton());
    await waitFor(() => expect(options()).toHaveLength(50));
    expect(screen.getByText("… 1,184 more; type to narrow the list")).toBeInTheDocument();
    await user.keyboard("f/1000");
    expect(options()).toEqual(["f/1000.txt"]);
  });

  it("shows the core's text when the project cannot be listed", async () => {
    core.handle("list_project_files", () => {
      throw new CoreFailure("Permission denied (os error 13)");
    });
    await user.click(attachButton());
    expect(await screen.findByText("Permission denied (os error 13)")).toHaveClass("attach-picker-hint");
    expect(errorLine()).toBeNull();
  });
});

describe("@ in the chat field", () => {
  it("opens the list filtered by what follows it; Enter adds and takes the @ word out", async () => {
    await user.type(field(), "fix @src");
    await waitFor(() => expect(options()).toEqual(["src/a.txt", "src/b.ts"]));
    await user.type(field(), "/b");
    expect(options()).toEqual(["src/b.ts"]);
    await user.keyboard("{Enter}");

    expect(chips()).toEqual(["src/b.ts"]);
    expect(field().value).toBe("fix ");
    expect(list()).toBeNull();
    expect(providers.requests).toHaveLength(0);
  });

  it("adds by click, and by arrows then Enter", async () => {
    await user.type(field(), "@");
    await waitFor(() => expect(options()).toHaveLength(4));
    await user.click(screen.getByRole("option", { name: "README.md" }));
    expect(chips()).toEqual(["README.md"]);
    expect(field().value).toBe("");

    await user.type(field(), "see @.");
    await waitFor(() => expect(options()).toEqual(["docs/about.md", "src/a.txt", "src/b.ts"]));
    await user.keyboard("{ArrowDown}{ArrowDown}{Enter}");
    expect(chips()).toEqual(["README.md", "src/b.ts"]);
    expect(field().value).toBe("see ");
  });

  it("stays closed within a word, and for that word after Escape", async () => {
    await user.type(field(), "mail me@src");
    expect(list()).toBeNull();

    await user.type(field(), " @src");
    await waitFor(() => expect(list()).not.toBeNull());
    await user.keyboard("{Escape}");
    expect(list()).toBeNull();
    await user.type(field(), "/a");
    expect(list()).toBeNull();
    expect(field().value).toBe("mail me@src @src/a");
  });

  it("sends on Enter when no file matches", async () => {
    await user.type(field(), "what does @Override do");
    expect(list()).toBeNull();
    await user.type(field(), " @nothing");
    await waitFor(() => expect(screen.getByText("No matching files")).toBeInTheDocument());
    await user.keyboard("{Enter}");
    await waitFor(() => expect(providers.requests).toHaveLength(1));
    expect(lastSent()).toBe("what does @Override do @nothing");
  });
});

describe("chips", () => {
  it("each remove their own file; the rest is sent in the order attached", async () => {
    await attachByButton("README");
    await attachByButton("b.ts");
    await attachByButton("a.txt");
    expect(chips()).toEqual(["README.md", "src/b.ts", "src/a.txt"]);

    await user.click(screen.getByRole("button", { name: "Remove src/b.ts" }));
    expect(chips()).toEqual(["README.md", "src/a.txt"]);
    await sendAndWaitForReply(user, "look");
    expect(lastSent()).toBe(`look\n\nFile: README.md\n${F}\n# Readme\n\n${F}\n\nFile: src/a.txt\n${F}\nx\n${F}`);
  });

  it("go under the user's bubble with their paths only, and leave the field empty", async () => {
    await attachByButton("a.txt");
    await sendAndWaitForReply(user, "fix it");

    expect(chips()).toEqual([]);
    expect(field().value).toBe("");
    const row = document.querySelector(".chat-row.is-user")!;
    expect(row.querySelector(".chat-bubble")!.textContent).toBe("fix it");
    expect([...row.querySelectorAll(".attachment-chip")].map((chip) => chip.textContent)).toEqual(["src/a.txt"]);
    expect(within(row as HTMLElement).queryByRole("button")).toBeNull();
    expect(bubbles().slice(1)).toEqual(["fix it", `Echo: fix it\n\nFile: src/a.txt\n${F}\nx\n${F}`]);
  });
});

describe("the message sent", () => {
  it.each([
    ["without files: the typed text, trimmed, as before", [], "fix it"],
    ["with one file", ["a.txt"], `fix it\n\nFile: src/a.txt\n${F}\nx\n${F}`],
    ["with two files", ["a.txt", "about"], `fix it\n\nFile: src/a.txt\n${F}\nx\n${F}\n\nFile: docs/about.md\n${F}\nabout\n${F}`],
  ])("%s", async (_name, searches, message) => {
    for (const search of searches) await attachByButton(search);
    await sendAndWaitForReply(user, "  fix it ");
    expect(lastSent()).toBe(message);
  });

  it("holds each file as it is at send, and later turns' history keeps that content", async () => {
    await attachByButton("a.txt");
    core.files.get("/p")!.set("src/a.txt", "x changed before send");
    await sendAndWaitForReply(user, "first");
    core.files.get("/p")!.set("src/a.txt", "changed after");
    await sendAndWaitForReply(user, "second");

    const composed = `first\n\nFile: src/a.txt\n${F}\nx changed before send\n${F}`;
    expect(sentMessages(providers, 1)).toEqual([
      { role: "user", content: composed },
      { role: "assistant", content: `Echo: ${composed}` },
      { role: "user", content: "second" },
    ]);
  });
});

describe("limits", () => {
  it("refuses an 11th file with a clear text and keeps the ten", async () => {
    core.project("/p", Object.fromEntries(Array.from({ length: 11 }, (_, n) => [`f${n}.txt`, `${n}`])));
    for (let n = 0; n < 10; n++) await attachByButton(`f${n}.txt`);
    expect(chips()).toHaveLength(10);
    expect(errorLine()).toBeNull();

    await attachByButton("f10.txt");
    expect(errorLine()).toBe("At most 10 files can be attached to one message.");
    expect(chips()).toHaveLength(10);
    expect(chips()).not.toContain("f10.txt");

    // By "@" the same, and the word stays as typed.
    await user.type(field(), "see @f10");
    await waitFor(() => expect(options()).toEqual(["f10.txt"]));
    await user.keyboard("{Enter}");
    expect(field().value).toBe("see @f10");
    expect(list()).toBeNull();
    expect(chips()).not.toContain("f10.txt");
    expect(providers.requests).toHaveLength(0);
  });

  it.each([
    [
      "more than 400,000 characters",
      () => {
        core.files.get("/p")!.set("src/a.txt", "a".repeat(250_000));
        core.files.get("/p")!.set("src/b.ts", "b".repeat(150_001));
      },
      "The attached files hold more than 400,000 characters; remove some and send again.",
    ],
    [
      "a file that cannot be read",
      () => {
        core.handle("read_project_file", (args) => {
          if (args.relative === "src/b.ts") throw new CoreFailure("stream did not contain valid UTF-8");
          return "fine";
        });
      },
      "Could not attach src/b.ts: stream did not contain valid UTF-8",
    ],
  ])("sends nothing for %s, and keeps the text and the chips", async (_name, arrange, message) => {
    await attachByButton("a.txt");
    await attachByButton("b.ts");
    arrange();
    await user.type(field(), "fix both{Enter}");

    await waitFor(() => expect(errorLine()).toBe(message));
    expect(providers.requests).toHaveLength(0);
    expect(bubbles()).toHaveLength(1);
    expect(field().value).toBe("fix both");
    expect(chips()).toEqual(["src/a.txt", "src/b.ts"]);
    expect(screen.getByRole("button", { name: "Send" })).toBeEnabled();
  });
});

describe("an edit of an attached file", () => {
  it.each([
    ["unchanged on disk: no note", false],
    ["changed on disk after it was attached: the card says so", true],
  ])("%s", async (_name, changed) => {
    await attachByButton("a.txt");
    if (changed) {
      // The turn lists the project after the files were read; the file changes in between.
      core.handle("list_project_files", () => {
        core.files.get("/p")!.set("src/a.txt", "y");
        return ["src/a.txt"];
      });
    }
    providers.script(`${F}edit:./src/a.txt\nz\n${F}`);
    const before = answeredRows();
    await user.type(field(), "change it{Enter}");
    await waitForReply(before);

    const card = document.querySelector(".diff-card")!;
    const note = card.querySelector(".diff-note");
    if (changed) {
      expect(note?.textContent).toBe(
        "./src/a.txt changed on disk since it was attached; the difference is against the file as it is now.",
      );
      expect(diffRows(card)).toEqual(["-y", "+z"]);
    } else {
      expect(note).toBeNull();
      expect(diffRows(card)).toEqual(["-x", "+z"]);
    }
  });
});
