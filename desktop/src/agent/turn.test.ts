import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import { createKeyStore, type ApiKeyInput, type KeyStore } from "../keys/keyStore";
import { createRateLimiter, type RateLimiter } from "../keys/rateLimiter";
import { memoryKeyEnvironment } from "../test/keyEnvironment";
import { REQUEST_STOPPED } from "../providers/clients";
import { createChatSender, type SendChat } from "../providers/sendChat";
import { CoreFailure, FakeCore } from "../test/fakeCore";
import { diffLines } from "./diffLines";
import { buildAgentPrompt, REWRITE_SYSTEM_PROMPT } from "./prompt";
import { applyEdit, createAgent, listFilesForAgent, NO_ACTIVE_KEY, type Agent } from "./turn";

const F = "```";
const ROOT = "/p";

let providers: Providers;
beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());

let core: FakeCore;
let store: KeyStore;
let agent: Agent;
let limiter: RateLimiter;
/** What happened, in order: bridge commands and the model request. */
let log: string[];

beforeEach(async () => {
  providers.reset();
  log = [];
  core = new FakeCore().project(ROOT, { "a.txt": "old a\n", "src/b.ts": "old b" });
  const env = memoryKeyEnvironment();
  store = createKeyStore(env);
  await store.load();
  limiter = createRateLimiter(env.now);
  const send = createChatSender({ keys: store, limiter });
  const logged: SendChat = async (...args) => {
    log.push("request");
    return send(...args);
  };
  agent = createAgent({ keys: store, sendChat: logged, files: core.bridge });
});

function addKey(overrides: Partial<ApiKeyInput> = {}) {
  return store.addApiKey({
    provider: "openai",
    label: "k",
    key: "sk-first-0123456789",
    baseUrl: `${providers.url}/v1`,
    model: "m",
    rpmLimit: 50,
    maxTokens: 1024,
    ...overrides,
  });
}

/** The body of the one model request, parsed. */
function sentBody(): { messages: { role: string; content: string }[] } {
  expect(providers.requests).toHaveLength(1);
  return JSON.parse(providers.requests[0].body);
}

/** Reads that log their start and end, each answered only after a few turns of the event loop. */
function loggedReads(files: Record<string, string>) {
  core.handle("read_project_file", async (args) => {
    const path = String(args.relative);
    log.push(`read ${path}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
    log.push(`read ${path} done`);
    if (!(path in files)) throw new CoreFailure("File not found: No such file or directory (os error 2)");
    return files[path];
  });
}

describe("runAgentTurn", () => {
  it("lists, asks, then reads each edited file one after another in reply order", async () => {
    await addKey();
    core.handle("list_project_files", (args) => {
      log.push(`list depth ${args.maxDepth}`);
      return ["a.txt", "src/b.ts"];
    });
    loggedReads({ "src/b.ts": "old b", "a.txt": "old a\n" });
    providers.script(
      `Sure.\n\n${F}edit:src/b.ts\nnew b\n${F}\n${F}edit:new.txt\nfresh\n${F}\n${F}edit:a.txt\nnew a\n${F}`,
    );

    const reply = await agent.runAgentTurn(ROOT, [], "change things");

    expect(log).toEqual([
      "list depth 4",
      "request",
      "read src/b.ts",
      "read src/b.ts done",
      "read new.txt",
      "read new.txt done",
      "read a.txt",
      "read a.txt done",
    ]);
    expect(reply).toEqual({
      content: "Sure.",
      edits: [
        { path: "src/b.ts", content: "new b", previousContent: "old b" },
        // Absent, not empty: Apply asks if a file has appeared there since.
        { path: "new.txt", content: "fresh", previousContent: "", absent: true },
        // The file ended with a line end, so its new content does too.
        { path: "a.txt", content: "new a\n", previousContent: "old a\n" },
      ],
    });
    expect(core.calls("write_project_file")).toEqual([]);
  });

  it.each([
    ["a file that does not exist", "File not found: No such file or directory (os error 2)", undefined],
    [
      "a project folder that is gone",
      "Invalid project folder: No such file or directory (os error 2)",
      "Invalid project folder: No such file or directory (os error 2)",
    ],
    ["a file too large to show", "File too large (max 512KB)", "File too large (max 512KB)"],
    ["a file that is not UTF-8", "stream did not contain valid UTF-8", "stream did not contain valid UTF-8"],
    [
      "a path through a regular file",
      "File not found: Not a directory (os error 20)",
      "File not found: Not a directory (os error 20)",
    ],
    ["a failure without text", "", "The file could not be read"],
  ])("tells %s apart from a file that could not be read", async (_name, coreText, readFailure) => {
    await addKey();
    core.handle("read_project_file", () => {
      throw new CoreFailure(coreText);
    });
    providers.script(`${F}edit:src/data.json\n{}\n${F}`);
    const [edit] = (await agent.runAgentTurn(ROOT, [], "x")).edits;
    expect(edit.previousContent).toBe("");
    expect(edit.readFailure).toBe(readFailure);
    if (readFailure === undefined) expect(edit).not.toHaveProperty("readFailure");
    expect(edit.absent).toBe(readFailure === undefined ? true : undefined);
  });

  it("sends the listing in the system prompt and the history followed by the instruction as given", async () => {
    await addKey();
    providers.script("No change needed.");
    const history = [
      { role: "user" as const, content: "first" },
      { role: "user" as const, content: "unanswered" },
      { role: "assistant" as const, content: "Done." },
    ];
    const reply = await agent.runAgentTurn(ROOT, history, "  and now?  ");
    expect(reply).toEqual({ content: "No change needed.", edits: [] });
    expect(sentBody().messages).toEqual([
      { role: "system", content: buildAgentPrompt(["a.txt", "src/b.ts"]) },
      ...history,
      { role: "user", content: "  and now?  " },
    ]);
  });

  it("still asks, with an empty listing, when the listing fails, and the reply says why", async () => {
    await addKey();
    core.handle("list_project_files", () => {
      throw new CoreFailure("listing failed: Permission denied (os error 13)");
    });
    providers.script("ok");
    const reply = await agent.runAgentTurn(ROOT, [], "hi");
    expect(sentBody().messages[0].content).toBe(buildAgentPrompt([]));
    expect(reply.listingFailure).toBe("listing failed: Permission denied (os error 13)");
  });

  it("fails at once without an active key", async () => {
    await expect(agent.runAgentTurn(ROOT, [], "hi")).rejects.toThrow(new Error(NO_ACTIVE_KEY));
    expect(core.invocations).toEqual([]);
    expect(providers.requests).toEqual([]);
  });

  it("fails with the request's error unchanged and reads nothing", async () => {
    await addKey();
    providers.script({ status: 429, message: "Too many requests, slow down" });
    await expect(agent.runAgentTurn(ROOT, [], "hi")).rejects.toThrow(/^Too many requests, slow down$/);
    expect(core.calls("read_project_file")).toEqual([]);
  });

  it("uses the key that was active when the turn started", async () => {
    await addKey();
    const second = await addKey({ key: "sk-second-0123456789" });
    core.handle("list_project_files", () => {
      store.setActiveKey(second.id);
      return [];
    });
    providers.script("ok");
    await agent.runAgentTurn(ROOT, [], "hi");
    expect(providers.requests[0].headers.authorization).toBe("Bearer sk-first-0123456789");
  });

  it("stops on its signal: while the request runs, and after it while the edited files are read", async () => {
    await addKey();
    providers.script({ hang: true }, `${F}edit:a.txt\nx\n${F}${F}edit:src/b.ts\ny\n${F}`);
    const first = new AbortController();
    const hanging = agent.runAgentTurn(ROOT, [], "hi", first.signal);
    await until(() => providers.requests.length === 1);
    first.abort();
    await expect(hanging).rejects.toThrow(new Error(REQUEST_STOPPED));

    const second = new AbortController();
    core.handle("read_project_file", (args) => {
      second.abort();
      return `read ${String(args.relative)}`;
    });
    await expect(agent.runAgentTurn(ROOT, [], "hi", second.signal)).rejects.toThrow(
      new Error(REQUEST_STOPPED),
    );
    // The read under way finishes; no later one starts.
    expect(core.calls("read_project_file")).toHaveLength(1);
  });

  it("turns the stand-in's EDIT marker into an edit of that file", async () => {
    await addKey({ provider: "anthropic" });
    const reply = await agent.runAgentTurn(ROOT, [], "EDIT a.txt\nnew line");
    expect(reply.edits).toEqual([{ path: "a.txt", content: "new line\n", previousContent: "old a\n" }]);
  });

  it("writes an edit of a CR LF file in CR LF, so its difference shows only the line that changed", async () => {
    await addKey();
    core.project(ROOT, { "w.txt": "one\r\ntwo\r\n" });
    providers.script(`${F}edit:w.txt\none\nTWO\n${F}`);
    const [edit] = (await agent.runAgentTurn(ROOT, [], "shout")).edits;
    expect(edit.content).toBe("one\r\nTWO\r\n");
    expect(diffLines(edit.previousContent!, edit.content)).toEqual({ remove: ["two\r"], add: ["TWO\r"] });
  });
});

describe("a reply cut at the token cap", () => {
  // A README whose code sample the cap cut off: the first fence after the header is the sample's.
  const cutInSample = `Here:\n${F}edit:a.txt\nclosed\n${F}\n\n${F}edit:src/b.ts\n# Title\n${F}js\nconst x = 1;\n`;

  it("offers the closed blocks before the cut, keeps the cut one as text, and names the cap", async () => {
    await addKey({ maxTokens: 4096 });
    providers.script({ text: cutInSample, cutOff: true, usage: { input: 10, output: 4096 } });
    const reply = await agent.runAgentTurn(ROOT, [], "x");
    expect(reply.edits.map((edit) => [edit.path, edit.content])).toEqual([["a.txt", "closed\n"]]);
    expect(reply.content).toBe(`Here:\n\n\n${F}edit:src/b.ts\n# Title\n${F}js\nconst x = 1;`);
    expect(reply.cutOffAt).toBe(4096);
    expect(reply.usage).toEqual({ input: 10, output: 4096 });
    // Only the offered edit's file is read.
    expect(core.calls("read_project_file").map((args) => args.relative)).toEqual(["a.txt"]);
  });

  it("reads the same text, not cut, with the first fence closing the block, and no cap", async () => {
    await addKey();
    providers.script(cutInSample);
    const reply = await agent.runAgentTurn(ROOT, [], "x");
    expect(reply.edits.map((edit) => edit.path)).toEqual(["a.txt", "src/b.ts"]);
    expect(reply.cutOffAt).toBeUndefined();
  });

  it.each([
    ["empty", ""],
    ["only white space", " \n\t"],
  ])("fails when it is %s, naming the cap, and reads nothing", async (_name, text) => {
    await addKey({ maxTokens: 32000 });
    providers.script({ text, cutOff: true });
    await expect(agent.runAgentTurn(ROOT, [], "x")).rejects.toMatchObject({
      name: "TokenCapReached",
      message: "The model used all 32,000 tokens before answering. Raise Max tokens for this key in Keys & Settings.",
      maxTokens: 32000,
    });
    expect(core.calls("read_project_file")).toEqual([]);
  });

  it("fails a rewrite instead of handing back the file's first part", async () => {
    await addKey({ provider: "gemini", maxTokens: 1500 });
    providers.script({ text: "int main() {\n", cutOff: true });
    await expect(agent.requestFileRewrite("a.c", "int main() {}\n", "tidy")).rejects.toMatchObject({
      name: "TokenCapReached",
      message:
        "The rewrite was cut off at 1,500 tokens, so the file was left as it was. Raise Max tokens for this key in Keys & Settings.",
      maxTokens: 1500,
    });
  });

  it("a declined answer fails the turn and the rewrite with the provider's reason", async () => {
    await addKey({ provider: "anthropic" });
    providers.script({ text: "", declined: true }, { text: "", declined: true });
    const declined = /^The provider declined to answer \(refusal\)\.$/;
    await expect(agent.runAgentTurn(ROOT, [], "x")).rejects.toThrow(declined);
    await expect(agent.requestFileRewrite("a", "b", "c")).rejects.toThrow(declined);
  });
});

async function until(condition: () => boolean): Promise<void> {
  for (let tries = 0; !condition(); tries++) {
    if (tries > 300) throw new Error("timed out waiting");
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

describe("a streamed reply", () => {
  it("hands the turn's and the rewrite's text on as it arrives", async () => {
    await addKey({ provider: "anthropic", streamReplies: true });
    providers.script({ text: `Sure.\n${F}edit:a.txt\nnew a\n${F}`, pieceLength: 4 }, { text: "rewritten", pieceLength: 3 });
    const pieces: string[] = [];
    const reply = await agent.runAgentTurn(ROOT, [], "x", undefined, (piece) => pieces.push(piece));
    expect(pieces.join("")).toBe(`Sure.\n${F}edit:a.txt\nnew a\n${F}`);
    expect(pieces.length).toBeGreaterThan(1);
    expect(reply.content).toBe("Sure.");
    expect(reply.edits).toEqual([{ path: "a.txt", content: "new a\n", previousContent: "old a\n" }]);

    const rewritten: string[] = [];
    await expect(agent.requestFileRewrite("a.txt", "old", "redo", undefined, (piece) => rewritten.push(piece))).resolves.toBe(
      "rewritten",
    );
    expect(rewritten).toEqual(["rew", "rit", "ten"]);
  });
});

describe("stoppedTurnReply", () => {
  it.each([
    ["a closed block and one still open", `Plan:\n${F}edit:a.txt\nnew a\n${F}\nThen:\n${F}edit:src/b.ts\nhalf`, "Plan:\n\nThen:", ["a.txt"]],
    ["a block whose header is still being written", `Plan:\n${F}edit:src/b`, "Plan:", []],
    ["a block closed inside a sample it opened", `See\n${F}edit:a.txt\n# T\n${F}js\nx\n${F}`, "See", []],
    ["text only", "Just words ", "Just words ", []],
    ["a fence and edit: with no header", `A ${F}edit:\nb`, `A ${F}edit:\nb`, []],
  ])("%s: offers the closed blocks and cuts the open one", async (_name, text, content, paths) => {
    const reply = await agent.stoppedTurnReply(ROOT, text);
    expect(reply.content).toBe(content);
    expect(reply.edits.map((edit) => edit.path)).toEqual(paths);
    expect(reply.edits.map((edit) => edit.previousContent)).toEqual(paths.length ? ["old a\n"] : []);
  });
});

describe("applyEdit", () => {
  it("overwrites the file with the edit's content, whatever it holds now", async () => {
    await applyEdit(core.bridge, ROOT, { path: "a.txt", content: "new", previousContent: "something else" });
    expect(core.calls("write_project_file")).toEqual([{ root: ROOT, relative: "a.txt", content: "new" }]);
    expect(core.files.get(ROOT)?.get("a.txt")).toBe("new");
  });

  it("fails with the core's error text", async () => {
    await expect(applyEdit(core.bridge, ROOT, { path: "../x", content: "" })).rejects.toBe(
      "Path escapes project folder",
    );
  });
});

describe("listFilesForAgent", () => {
  it("lists at depth 4, and gives no files with the core's reason when the listing fails", async () => {
    await expect(listFilesForAgent(core.bridge, ROOT)).resolves.toEqual({ files: ["a.txt", "src/b.ts"] });
    expect(core.calls("list_project_files")).toEqual([{ root: ROOT, maxDepth: 4 }]);
    await expect(listFilesForAgent(core.bridge, "/missing")).resolves.toEqual({
      files: [],
      failure: "Invalid project folder: No such file or directory (os error 2)",
    });
    core.handle("list_project_files", () => {
      throw new CoreFailure("");
    });
    await expect(listFilesForAgent(core.bridge, ROOT)).resolves.toEqual({ files: [], failure: "no reason given" });
  });
});

describe("requestFileRewrite", () => {
  it("sends one message with the file and the instruction under its own system prompt", async () => {
    await addKey({ provider: "anthropic" });
    providers.script("int renamed;\n");
    await expect(agent.requestFileRewrite("src/a.c", "x", "rename")).resolves.toBe("int renamed;\n");
    const body = JSON.parse(providers.requests[0].body);
    expect(body.system).toBe(REWRITE_SYSTEM_PROMPT);
    expect(body.messages).toEqual([
      { role: "user", content: "File: src/a.c\n\nCurrent content:\nx\n\nInstruction: rename" },
    ]);
    expect(core.invocations).toEqual([]);
  });

  it.each([
    ["a fenced reply, fences kept", `${F}c\nint x;\n${F}\n`, `${F}c\nint x;\n${F}\n`],
    ["a reply with white space at its ends", "  x  \n\n", "  x  \n\n"],
    ["a reply without any text", { noText: true }, ""],
  ])("gives %s unchanged", async (_name, scripted, expected) => {
    await addKey({ provider: "gemini" });
    providers.script(scripted);
    await expect(agent.requestFileRewrite("a", "b", "c")).resolves.toBe(expected);
  });

  it("stops on its signal with the stop text, and the request still counts", async () => {
    const record = await addKey({ rpmLimit: 1 });
    providers.script({ hang: true });
    const controller = new AbortController();
    const pending = agent.requestFileRewrite("a", "b", "c", controller.signal);
    await until(() => providers.requests.length === 1);
    controller.abort();
    await expect(pending).rejects.toThrow(new Error(REQUEST_STOPPED));
    expect(limiter.countRecentRequests(record)).toBe(1);
    await expect(agent.requestFileRewrite("a", "b", "c")).rejects.toThrow(/^Rate limit reached/);
  });

  it("fails without an active key and sends nothing", async () => {
    await expect(agent.requestFileRewrite("a", "b", "c")).rejects.toThrow(new Error(NO_ACTIVE_KEY));
    expect(providers.requests).toEqual([]);
  });

  it("fails with the request's error unchanged", async () => {
    await addKey({ rpmLimit: 1 });
    providers.setDefault("ok");
    await agent.requestFileRewrite("a", "b", "c");
    await expect(agent.requestFileRewrite("a", "b", "c")).rejects.toThrow(
      "Rate limit reached (1 requests/min). Wait a moment and retry.",
    );
  });
});
