import { beforeEach, describe, expect, it } from "vitest";
import { CoreFailure, FakeCore } from "../test/fakeCore";
import {
  composeMessage,
  fileIndex,
  matchFiles,
  mentionAt,
  namedFiles,
  readAttachments,
  samePathKey,
  withoutMention,
} from "./attachments";

const F = "```";

describe("composeMessage", () => {
  it.each([
    ["no files: the typed text alone", "fix it", [], "fix it"],
    ["one file", "fix it", [{ path: "src/a.txt", content: "x" }], `fix it\n\nFile: src/a.txt\n${F}\nx\n${F}`],
    [
      "two files in the order attached",
      "compare",
      [
        { path: "b.md", content: "# B\n" },
        { path: "a.md", content: "" },
      ],
      `compare\n\nFile: b.md\n${F}\n# B\n\n${F}\n\nFile: a.md\n${F}\n\n${F}`,
    ],
    ["a file that holds fences, as it is", "t", [{ path: "r.md", content: `${F}sh\nls\n${F}` }], `t\n\nFile: r.md\n${F}\n${F}sh\nls\n${F}\n${F}`],
  ])("with %s", (_name, text, files, message) => {
    expect(composeMessage(text, files)).toBe(message);
  });
});

describe("mentionAt", () => {
  it.each([
    ["a lone @", "@", 1, { start: 0, end: 1, query: "" }],
    ["an @ word after text", "fix @sr", 7, { start: 4, end: 7, query: "sr" }],
    ["an @ word after a line break", "a\n@b", 4, { start: 2, end: 4, query: "b" }],
    ["the caret inside the word: the query stops there", "@abc d", 2, { start: 0, end: 4, query: "a" }],
    ["an @ inside a word", "me@host", 7, null],
    ["the caret before the @", "@a", 0, null],
    ["a word without @", "fix it", 6, null],
    ["the caret after the word's blank", "@a ", 3, null],
  ])("finds %s", (_name, text, caret, mention) => {
    expect(mentionAt(text, caret)).toEqual(mention);
  });
});

describe("withoutMention", () => {
  it.each([
    ["at the start, with the blank after it", "@a fix it", { start: 0, end: 2, query: "a" }, "fix it", 0],
    ["between words, one blank left", "fix @a please", { start: 4, end: 6, query: "a" }, "fix please", 4],
    ["at the end", "fix @a", { start: 4, end: 6, query: "a" }, "fix ", 4],
    ["after a line break", "x\n@a y", { start: 2, end: 4, query: "a" }, "x\ny", 2],
  ])("removes a mention %s", (_name, text, mention, left, caret) => {
    expect(withoutMention(text, mention)).toEqual({ text: left, caret });
  });
});

describe("matchFiles", () => {
  const index = fileIndex(["README.md", "docs/app/guide.md", "src/App.tsx", "src/app.css", "src/main.ts"]);

  it.each([
    ["an empty query: every file in the listing's order", "", [], ["README.md", "docs/app/guide.md", "src/App.tsx", "src/app.css", "src/main.ts"]],
    ["names before folders, case aside", "app", [], ["src/App.tsx", "src/app.css", "docs/app/guide.md"]],
    ["attached files left out", "app", ["src/App.tsx"], ["src/app.css", "docs/app/guide.md"]],
    ["a query across folders", "c/m", [], ["src/main.ts"]],
    ["no match", "zzz", [], []],
  ])("gives %s", (_name, query, exclude, shown) => {
    expect(matchFiles(index, query, new Set(exclude))).toEqual({ shown, more: 0 });
  });

  it("draws at most the limit and counts the rest", () => {
    const many = fileIndex(Array.from({ length: 120 }, (_, n) => `f/${String(n).padStart(3, "0")}.txt`));
    const matches = matchFiles(many, "", new Set(), 50);
    expect(matches.shown).toHaveLength(50);
    expect(matches.shown[49]).toBe("f/049.txt");
    expect(matches.more).toBe(70);
  });
});

describe("samePathKey", () => {
  it.each([
    ["./src//a.txt", "src/a.txt"],
    ["src/a.txt/", "src/a.txt"],
    ["a\\b", "a\\b"],
  ])("reads %s as %s", (path, key) => {
    expect(samePathKey(path)).toBe(key);
  });
});

describe("readAttachments", () => {
  let core: FakeCore;
  beforeEach(() => {
    core = new FakeCore().project("/p", {
      "a.txt": "a",
      "big1.txt": "x".repeat(200_000),
      "big2.txt": "y".repeat(200_000),
    });
  });
  it("reads the files one after another in the order given", async () => {
    await expect(readAttachments(core.bridge, "/p", ["big1.txt", "a.txt"])).resolves.toEqual([
      { path: "big1.txt", content: "x".repeat(200_000) },
      { path: "a.txt", content: "a" },
    ]);
    expect(core.calls("read_project_file").map((call) => call.relative)).toEqual(["big1.txt", "a.txt"]);
  });

  it("takes exactly 400,000 characters and refuses one more, without reading further", async () => {
    await expect(readAttachments(core.bridge, "/p", ["big1.txt", "big2.txt"])).resolves.toHaveLength(2);
    core.files.get("/p")!.set("big2.txt", "y".repeat(200_001));
    await expect(readAttachments(core.bridge, "/p", ["big1.txt", "big2.txt", "a.txt"])).rejects.toThrow(
      new Error("The attached files hold more than 400,000 characters; remove some and send again."),
    );
    expect(core.calls("read_project_file").map((call) => call.relative).slice(2)).toEqual(["big1.txt", "big2.txt"]);
  });

  it.each([
    ["the core's text", "stream did not contain valid UTF-8", "Could not attach src/x.bin: stream did not contain valid UTF-8"],
    ["no text", "", "Could not attach src/x.bin."],
  ])("names a file that cannot be read, with %s", async (_name, coreText, message) => {
    core.handle("read_project_file", () => {
      throw new CoreFailure(coreText);
    });
    await expect(readAttachments(core.bridge, "/p", ["src/x.bin", "a.txt"])).rejects.toThrow(new Error(message));
    expect(core.calls("read_project_file")).toHaveLength(1);
  });
});

describe("namedFiles", () => {
  const listed = new Set(["src/app.ts", "README.md", "docs/a b.md", "src/lib/util.ts", "a", "b", "c", "d", "e", "f"]);

  it.each([
    ["a path alone", "src/app.ts", [], ["src/app.ts"]],
    ["a path in a sentence", "please fix src/app.ts and README.md now", [], ["src/app.ts", "README.md"]],
    ["in backticks, then a full stop", "see `src/app.ts`.", [], ["src/app.ts"]],
    ["in quotes and brackets", `("src/app.ts") ['README.md'] <src/lib/util.ts>`, [], ["src/app.ts", "README.md", "src/lib/util.ts"]],
    ["in typographic quotes", "“src/app.ts”", [], ["src/app.ts"]],
    ["before each final mark", "src/app.ts, README.md: src/lib/util.ts? a! b; c.", [], ["src/app.ts", "README.md", "src/lib/util.ts", "a", "b"]],
    ["across line breaks and tabs", "x\nsrc/app.ts\tREADME.md", [], ["src/app.ts", "README.md"]],
    ["named twice: once", "src/app.ts or `src/app.ts`", [], ["src/app.ts"]],
    ["at most five", "a b c d e f", [], ["a", "b", "c", "d", "e"]],
    ["attached already: not offered", "src/app.ts README.md", ["src/app.ts"], ["README.md"]],
    ["a part of a path", "app.ts src/lib", [], []],
    ["another spelling", "./src/app.ts src//app.ts SRC/APP.TS", [], []],
    ["two final marks", "src/app.ts?!", [], []],
    ["a path with a blank, which is two words", "docs/a b.md", [], []],
    ["an @ word", "@src/app.ts", [], []],
    ["nothing typed", "", [], []],
  ])("%s", (_name, text, attached, named) => {
    expect(namedFiles(text, listed, new Set(attached))).toEqual(named);
  });
});
