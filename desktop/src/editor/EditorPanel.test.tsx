import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createServer, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import type { AppServices } from "../appServices";
import { CoreFailure, installFakeCore, type FakeCore } from "../test/fakeCore";
import { renderWithServices } from "../test/services";
import { EditorPanel } from "./EditorPanel";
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
    const text = response.text.bind(response);
    response.text = async () => {
      const body = await text();
      counter.read++;
      return body;
    };
    return response;
  });
  return counter;
}

const editor = (path: string) => screen.getByRole("textbox", { name: path }) as HTMLTextAreaElement;
const instructionField = () => screen.getByPlaceholderText(INSTRUCTION) as HTMLInputElement;
const saveButton = () => screen.getByRole("button", { name: "Save" });
const applyButton = () => screen.getByRole("button", { name: "Apply" });
const stopButton = () => screen.getByRole("button", { name: "Stop" });
const dirtyDot = () => screen.queryByTitle("Unsaved changes");
const errorLine = () => document.querySelector(".editor-error")?.textContent ?? null;

async function renderOpen(path = "a.txt", root = "/p") {
  const user = userEvent.setup();
  const view = renderWithServices(<EditorPanel projectRoot={root} />, services);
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
    expect(editor("a.txt").value).toBe("alpha");
    expect(screen.getByRole("button", { name: "a.txt" })).toHaveClass("is-active");
  });
});

describe("editing and saving", () => {
  it("opens a file, shows the dot only while the text differs, and Save writes and clears it", async () => {
    const { user } = await renderOpen();
    expect(editor("a.txt").value).toBe("alpha");
    expect(screen.getByRole("button", { name: "a.txt" })).toHaveClass("file-tree-item", "is-active");
    expect(screen.getByText("a.txt", { selector: ".editor-path" })).toBeInTheDocument();
    expect(instructionField()).toBeEnabled();
    expect(dirtyDot()).toBeNull();
    expect(saveButton()).toBeDisabled();

    await user.type(editor("a.txt"), "!");
    expect(dirtyDot()).toBeInTheDocument();
    expect(saveButton()).toBeEnabled();
    await user.type(editor("a.txt"), "{Backspace}");
    expect(dirtyDot()).toBeNull();
    expect(saveButton()).toBeDisabled();

    await user.type(editor("a.txt"), " and more");
    await user.click(saveButton());
    await waitFor(() => expect(dirtyDot()).toBeNull());
    expect(core.files.get("/p")!.get("a.txt")).toBe("alpha and more");
    expect(saveButton()).toBeDisabled();
  });

  it("leaves the file dirty when it was typed in while the write ran", async () => {
    const write = gate();
    holdCommand("write_project_file", { "a.txt": write });
    const { user } = await renderOpen();
    await user.type(editor("a.txt"), "1");
    await user.click(saveButton());
    expect(saveButton()).toBeDisabled();
    await user.type(editor("a.txt"), "2");

    write.open();
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(core.files.get("/p")!.get("a.txt")).toBe("alpha1");
    expect(dirtyDot()).toBeInTheDocument();
  });

  it("takes CR LF text as clean until edited, then saves it with LF line ends", async () => {
    core.files.get("/p")!.set("crlf.txt", "one\r\ntwo");
    const { user } = await renderOpen("crlf.txt");
    expect(dirtyDot()).toBeNull();
    await user.type(editor("crlf.txt"), "!");
    await user.click(saveButton());
    await waitFor(() => expect(dirtyDot()).toBeNull());
    expect(core.files.get("/p")!.get("crlf.txt")).toBe("one\ntwo!");
  });
});

describe("rewrite", () => {
  it("replaces the whole text with the answer as it comes, empties the instruction and writes nothing", async () => {
    await addProviderKey(services.keys, providers.url);
    const { user } = await renderOpen();
    await user.type(editor("a.txt"), " unsaved");
    providers.script("```js\nrewritten\n```");
    await user.type(instructionField(), "  rename it  {Enter}");

    await waitFor(() => expect(editor("a.txt").value).toBe("```js\nrewritten\n```"));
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
    await user.type(editor("a.txt"), "!");
    providers.script("alpha");
    await user.type(instructionField(), "undo that");
    await user.click(applyButton());
    await waitFor(() => expect(editor("a.txt").value).toBe("alpha"));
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
    await user.type(editor("a.txt"), " typed");
    await user.type(instructionField(), "rename{Enter}");
    await waitFor(() => expect(held.held).toHaveLength(1));
    const request = held.held[0];
    const closed = new Promise((resolve) => request.on("close", resolve));
    expect(stopButton()).toHaveClass("primary-btn");
    expect(stopButton().querySelector(".spin")).not.toBeNull();

    await user.click(stopButton());
    expect(errorLine()).toBe("Request stopped");
    expect(applyButton()).toBeEnabled();
    expect(editor("a.txt").value).toBe("alpha typed");
    expect(instructionField().value).toBe("rename");
    expect(services.limiter.countRecentRequests(key)).toBe(1);
    await closed; // the connection was given up, not left to hang
    held.held.splice(0);

    // The answer of a stopped request can no longer land: a new one goes out and is applied.
    await user.click(applyButton());
    await waitFor(() => expect(held.held).toHaveLength(1));
    held.answer("second answer");
    await waitFor(() => expect(editor("a.txt").value).toBe("second answer"));
    expect(errorLine()).toBeNull();
    expect(bodies.read).toBe(1);
    expect(services.limiter.countRecentRequests(key)).toBe(2);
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
    expect(await screen.findByRole("textbox", { name: "a.txt" })).toHaveValue("alpha");
    expect(screen.queryByRole("status")).toBeNull();
    expect(instructionField()).toBeEnabled();
    await user.type(editor("a.txt"), "!");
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
    await user.type(editor("a.txt"), "!");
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
    expect(editor("a.txt").value).toBe("alpha");
    expect(instructionField().value).toBe("rename");
    expect(applyButton()).toBeEnabled();
    expect(providers.requests).toHaveLength(0);
  });
});

describe("results belong to the file they were made for", () => {
  it("closes the open file when the folder changes and lists the new folder", async () => {
    core.project("/q", { "a.txt": "q's a", "q.txt": "q" });
    const { user, rerender } = await renderOpen();
    await user.type(editor("a.txt"), " from p");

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
    await user.type(editor("a.txt"), "!");
    await user.type(instructionField(), "rename");
    expect(saveButton()).toBeEnabled();
    expect(applyButton()).toBeEnabled();

    await user.click(screen.getByRole("button", { name: "src/b.ts" }));
    expect(screen.queryByRole("textbox", { name: "src/b.ts" })).toBeNull();
    expect(saveButton()).toBeDisabled();
    expect(applyButton()).toBeDisabled();
    await user.type(instructionField(), "{Enter}");
    expect(providers.requests).toHaveLength(0);

    read.open();
    expect(await screen.findByRole("textbox", { name: "src/b.ts" })).toHaveValue("beta");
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
    expect(editor("src/b.ts").value).toBe("beta");
    expect(dirtyDot()).toBeNull();
  });

  it("drops a save that ends after another file was opened; the write itself goes to its own file", async () => {
    const write = gate();
    holdCommand("write_project_file", { "a.txt": write });
    const { user } = await renderOpen();
    await user.type(editor("a.txt"), " saved");
    await user.click(saveButton());
    await user.click(screen.getByRole("button", { name: "src/b.ts" }));
    await screen.findByRole("textbox", { name: "src/b.ts" });
    // The write still runs: Save stays busy, also once the new file has changes.
    await user.type(editor("src/b.ts"), "!");
    expect(saveButton()).toBeDisabled();
    expect(saveButton().querySelector(".spin")).not.toBeNull();
    await user.type(editor("src/b.ts"), "{Backspace}");

    write.open();
    await waitFor(() => expect(core.files.get("/p")!.get("a.txt")).toBe("alpha saved"));
    await settle();
    expect(editor("src/b.ts").value).toBe("beta");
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
    expect(editor("src/b.ts").value).toBe("beta");
    expect(dirtyDot()).toBeNull();
    expect(instructionField().value).toBe("rename");
  });
});
