import { beforeEach, describe, expect, it } from "vitest";
import { REQUEST_STOPPED } from "../providers/clients";
import type { ToolCall } from "../providers/toolFormats";
import { FakeCore } from "../test/fakeCore";
import {
  isClosedToModel,
  LIST_FILES,
  notReadableText,
  numbered,
  READ_FILE,
  runProjectTool,
  SEARCH_FILES,
  unknownToolText,
  type SearchAnswer,
  type ToolContext,
  type ToolFiles,
} from "./projectTools";

const ROOT = "/p";

let core: FakeCore;
let searches: { resolve: () => void }[];

/** The core's search over the fake tree: case-insensitive, in listing order, then line order. */
function search(args: Record<string, unknown>): SearchAnswer {
  const tree = core.files.get(String(args.root))!;
  const query = String(args.query).toLowerCase();
  const under = args.path === undefined ? "" : `${String(args.path)}/`;
  const matches: SearchAnswer["matches"] = [];
  let truncated = false;
  for (const [path, content] of [...tree.entries()].sort(([a], [b]) => (a < b ? -1 : 1))) {
    if (!path.startsWith(under)) continue;
    content.split("\n").forEach((text, index) => {
      const column = text.toLowerCase().indexOf(query);
      if (column < 0) return;
      if (matches.length === Number(args.maxResults)) truncated = true;
      else matches.push({ path, line: index + 1, column: column + 1, text });
    });
  }
  return { matches, truncated, filesSearched: tree.size, filesSkipped: 0 };
}

function files(): ToolFiles {
  const bridge = core.bridge;
  return {
    listProjectFiles: (root, maxDepth, path) =>
      core.page.invoke("list_project_files", { root, maxDepth, ...(path !== undefined && { path }) }) as Promise<string[]>,
    readProjectFile: (root, relative) => bridge.readProjectFile(root, relative),
    searchProjectFiles: (root, request) => core.page.invoke("search_project_files", { root, ...request }) as Promise<SearchAnswer>,
    cancelSearch: (id) => core.page.invoke("cancel_search", { id }),
  };
}

function context(overrides: Partial<ToolContext> = {}): ToolContext {
  return { files: files(), root: ROOT, attached: new Set(), ...overrides };
}

function call(name: string, input: Record<string, unknown> = {}): ToolCall {
  return { id: "c1", name, input };
}

const lines = (count: number, prefix = "line") => Array.from({ length: count }, (_, index) => `${prefix} ${index + 1}`);

beforeEach(() => {
  searches = [];
  core = new FakeCore().project(ROOT, {
    "README.md": "# Demo\nparseConfig is documented here.\n",
    "src/app.ts": "import { parseConfig } from './config';\r\nparseConfig();\r\n",
    "src/config.ts": "export function parseConfig() {\n  return {};\n}\n",
    "src/server.key": "parseConfig secret\n",
    "src/big.txt": `${lines(2500).join("\n")}\n`,
    "src/empty.txt": "",
  });
  core.handle("list_project_files", (args) => {
    const all = [...core.files.get(String(args.root))!.keys()].sort();
    return args.path === undefined ? all : all.filter((path) => path.startsWith(`${String(args.path)}/`));
  });
  core.handle("search_project_files", (args) => search(args));
  core.handle("cancel_search", () => null);
});

describe("list_files", () => {
  it.each([
    ["the project, two levels down unless asked", {}, { maxDepth: 2 }, "Listed the project · 6 entries"],
    ["a folder", { path: "src", depth: 5 }, { maxDepth: 5, path: "src" }, "Listed src · 5 entries"],
  ])("lists %s", async (_name, input, sent, summary) => {
    const look = await runProjectTool(call(LIST_FILES, input), context());
    expect(look).toMatchObject({ isError: false, summary });
    expect(core.calls("list_project_files")).toEqual([{ root: ROOT, ...sent }]);
    expect(look.content.split("\n")).toContain("src/app.ts");
  });

  it("gives at most 2,000 lines, then how many more there are", async () => {
    core.handle("list_project_files", () => lines(2345, "f"));
    const look = await runProjectTool(call(LIST_FILES), context());
    const shown = look.content.split("\n");
    expect([shown.length, shown[1999], shown[2000]]).toEqual([2001, "f 2000", "… 345 more"]);
    expect(look.summary).toBe("Listed the project · 2,345 entries");
  });

  it.each([
    ["a depth out of range", { depth: 6 }, "depth must be a whole number from 1 to 5."],
    ["a depth that is not whole", { depth: 1.5 }, "depth must be a whole number from 1 to 5."],
    ["a hidden folder", { path: ".git" }, notReadableText(".git")],
    ["a folder under one the listing leaves out", { path: "web/node_modules/x" }, notReadableText("web/node_modules/x")],
  ])("refuses %s, as the call's result", async (_name, input, text) => {
    const look = await runProjectTool(call(LIST_FILES, input), context());
    expect([look.isError, look.content]).toEqual([true, text]);
    expect(core.calls("list_project_files")).toEqual([]);
  });

  it("passes on the core's refusal of a folder outside the project", async () => {
    core.handle("list_project_files", () => {
      throw "Path escapes project folder";
    });
    const look = await runProjectTool(call(LIST_FILES, { path: "../x" }), context());
    expect(look).toEqual({ content: "Path escapes project folder", isError: true, summary: "Listed ../x" });
  });
});

describe("search_files", () => {
  it("gives one line per match as path:line: text, and counts matches and files", async () => {
    const look = await runProjectTool(call(SEARCH_FILES, { query: "PARSECONFIG" }), context());
    expect(look.content).toBe(
      [
        "README.md:2: parseConfig is documented here.",
        "src/app.ts:1: import { parseConfig } from './config';\r",
        "src/app.ts:2: parseConfig();\r",
        "src/config.ts:1: export function parseConfig() {",
      ].join("\n"),
    );
    expect(look.summary).toBe('Searched "PARSECONFIG" · 4 matches in 3 files');
    expect(core.calls("search_project_files")).toEqual([
      { root: ROOT, query: "PARSECONFIG", maxResults: 100, id: expect.any(Number) },
    ]);
  });

  it("leaves out matches in files named like secrets, unless the user attached the file", async () => {
    const closed = await runProjectTool(call(SEARCH_FILES, { query: "secret" }), context());
    expect([closed.content, closed.summary]).toEqual(["No matches.", 'Searched "secret" · no matches']);
    const attached = await runProjectTool(call(SEARCH_FILES, { query: "secret" }), context({ attached: new Set(["src/server.key"]) }));
    expect(attached.content).toBe("src/server.key:1: parseConfig secret");
  });

  it("searches a folder, and says when there are more matches than it gives", async () => {
    const look = await runProjectTool(call(SEARCH_FILES, { query: "line 1", path: "src" }), context());
    expect(core.calls("search_project_files")[0]).toMatchObject({ path: "src" });
    const shown = look.content.split("\n");
    expect([shown.length, shown[100]]).toEqual([101, "… more matches"]);
    expect(look.summary).toBe('Searched "line 1" in src · 100 matches in 1 file');
  });

  it.each([
    ["no query", {}, "query must be a text to find."],
    ["an empty query", { query: "" }, "query must be a text to find."],
    ["a hidden folder", { query: "x", path: "./.env.d" }, notReadableText("./.env.d")],
  ])("refuses %s", async (_name, input, text) => {
    const look = await runProjectTool(call(SEARCH_FILES, input), context());
    expect([look.isError, look.content]).toEqual([true, text]);
  });

  it("on Stop cancels its own search by id and fails as stopped", async () => {
    core.handle(
      "search_project_files",
      () => new Promise((resolve) => searches.push({ resolve: () => resolve(search({ root: ROOT, query: "x", maxResults: 1 })) })),
    );
    const stop = new AbortController();
    const running = runProjectTool(call(SEARCH_FILES, { query: "x" }), context({ signal: stop.signal }));
    await expect.poll(() => searches.length).toBe(1);
    stop.abort();
    await expect(running).rejects.toThrow(REQUEST_STOPPED);
    const [{ id }] = core.calls("search_project_files");
    expect(core.calls("cancel_search")).toEqual([{ id }]);
  });

  it("gives each search an id of its own", async () => {
    await runProjectTool(call(SEARCH_FILES, { query: "a" }), context());
    await runProjectTool(call(SEARCH_FILES, { query: "b" }), context());
    const [first, second] = core.calls("search_project_files").map((args) => args.id);
    expect(second).not.toBe(first);
  });
});

describe("read_file", () => {
  it("numbers the lines in a margin, without their line ends", async () => {
    const look = await runProjectTool(call(READ_FILE, { path: "src/app.ts" }), context());
    expect(look.content).toBe("   1│ import { parseConfig } from './config';\n   2│ parseConfig();");
    expect(look.summary).toBe("Read src/app.ts · 2 lines");
    // A whole file read counts as seen, as it was read.
    expect(look.read).toEqual({ path: "src/app.ts", content: "import { parseConfig } from './config';\r\nparseConfig();\r\n" });
  });

  it.each([
    ["a long file: its first 2,000 lines, and how to ask for others", {}, ["   1│ line 1", "2000│ line 2000"], true, "Read src/big.txt · 2,000 lines"],
    ["a range, its end past the file's", { startLine: 2499, endLine: 2600 }, ["2499│ line 2499", "2500│ line 2500"], false, "Read src/big.txt (lines 2,499–2,500) · 2 lines"],
    ["a range longer than a call gives", { startLine: 10, endLine: 2600 }, ["  10│ line 10", "2009│ line 2009"], true, "Read src/big.txt (lines 10–2,009) · 2,000 lines"],
  ])("reads %s", async (_name, range, [first, last], noted, summary) => {
    const look = await runProjectTool(call(READ_FILE, { path: "src/big.txt", ...range }), context());
    const shown = look.content.split("\n");
    const note = noted ? shown.pop() : undefined;
    expect([shown[0], shown.at(-1)]).toEqual([first, last]);
    if (noted) expect(note).toMatch(/^… src\/big\.txt has 2,500 lines; this shows lines .*startLine and endLine/);
    expect(look.summary).toBe(summary);
    // Part of a file is not the file.
    expect(look.read).toBeUndefined();
  });

  it("reads an empty file as such", async () => {
    expect(await runProjectTool(call(READ_FILE, { path: "src/empty.txt" }), context())).toEqual({
      content: "(empty file)",
      isError: false,
      summary: "Read src/empty.txt · 0 lines",
      read: { path: "src/empty.txt", content: "" },
    });
  });

  it.each([
    ["a file named like a secret", { path: "src/server.key" }, notReadableText("src/server.key")],
    ["a hidden file", { path: ".env" }, notReadableText(".env")],
    ["a file under a hidden folder", { path: "src/.git/config" }, notReadableText("src/.git/config")],
    ["a missing file, in the core's words", { path: "nope.ts" }, "File not found: No such file or directory (os error 2)"],
    ["no path", {}, "path must name a file."],
    ["a start past the end", { path: "src/app.ts", startLine: 3 }, "src/app.ts has 2 lines; startLine 3 is past its end."],
    ["an end before the start", { path: "src/app.ts", startLine: 2, endLine: 1 }, "endLine comes before startLine."],
    ["a line number that is not whole", { path: "src/app.ts", startLine: 0 }, "startLine must be a whole number from 1."],
  ])("refuses %s, as the call's result", async (_name, input, text) => {
    const look = await runProjectTool(call(READ_FILE, input), context());
    expect([look.isError, look.content]).toEqual([true, text]);
  });

  it("reads a file named like a secret that the user attached", async () => {
    const look = await runProjectTool(call(READ_FILE, { path: "./src//server.key" }), context({ attached: new Set(["src/server.key"]) }));
    expect([look.isError, look.content]).toEqual([false, "   1│ parseConfig secret"]);
  });
});

describe("calls the tools cannot run", () => {
  it.each([
    ["an unknown tool", call("write_file", { path: "a" }), unknownToolText("write_file"), "Asked for write_file"],
    [
      "arguments that were not JSON",
      { id: "c", name: READ_FILE, input: {}, inputError: "{path:" },
      "The arguments of this call are not a JSON object: {path:",
      "Read a file",
    ],
  ])("answers %s with an error result", async (_name, asked, text, summary) => {
    expect(await runProjectTool(asked, context())).toEqual({ content: text, isError: true, summary });
  });
});

describe("what the model may not read", () => {
  it.each([
    [".env", true],
    ["config/.npmrc", true],
    ["node_modules/x/index.js", true],
    ["web/dist/app.js", true],
    ["target/debug/a", true],
    ["certs/site.pem", true],
    ["certs/site.PEM", true],
    ["keys/deploy.key", true],
    ["id_rsa.pub", true],
    ["store.p12", true],
    ["credentials.json", true],
    ["src/keyboard.ts", false],
    ["docs/credential-notes.md", false],
    ["src/distance.ts", false],
    ["../outside.txt", false],
    ["./src/app.ts", false],
  ])("%s: %s", (path, closed) => {
    expect(isClosedToModel(path)).toBe(closed);
  });

  it("numbers lines with a margin that grows with the last number", () => {
    expect(numbered(["a", "b"], 1, 2)).toBe("   1│ a\n   2│ b");
    expect(numbered(Array.from({ length: 12345 }, () => "x"), 12345, 12345)).toBe("12345│ x");
  });
});
