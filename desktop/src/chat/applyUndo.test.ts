import { beforeEach, describe, expect, it } from "vitest";
import { CoreFailure, FakeCore } from "../test/fakeCore";
import type { FileEdit } from "../agent";
import { applyEdits, undoSummary, undoWrites, type WrittenFile } from "./applyUndo";

const ROOT = "/p";
let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().project(ROOT, { "a.txt": "old a", "big.json": "{}" });
  // big.json stands for a file the core will not read, as one over the size limit.
  core.handle("read_project_file", (args) => {
    if (args.relative === "big.json") throw new CoreFailure("File too large (max 512KB)");
    const tree = core.files.get(String(args.root));
    if (!tree) throw new CoreFailure("Invalid project folder: No such file or directory (os error 2)");
    const content = tree.get(String(args.relative));
    if (content === undefined) throw new CoreFailure("File not found: No such file or directory (os error 2)");
    return content;
  });
});

const files = () => Object.fromEntries(core.files.get(ROOT)!);

describe("applyEdits", () => {
  it("keeps what each file held just before its write: content, absence, or nothing readable", async () => {
    const outcome = await applyEdits(core.bridge, ROOT, [
      { path: "a.txt", content: "new a" },
      { path: "new/b.txt", content: "b" },
      { path: "big.json", content: "[]" },
      { path: "a.txt", content: "newer a" },
    ]);
    expect(outcome).toEqual({
      written: [
        { path: "a.txt", before: { kind: "content", content: "old a" }, after: "new a" },
        { path: "new/b.txt", before: { kind: "absent" }, after: "b" },
        { path: "big.json", before: { kind: "unreadable" }, after: "[]" },
        { path: "a.txt", before: { kind: "content", content: "new a" }, after: "newer a" },
      ],
    });
    expect(files()).toEqual({ "a.txt": "newer a", "new/b.txt": "b", "big.json": "[]" });
  });

  it("takes only the core's file-not-found for absence, not a folder that could not be reached", async () => {
    // The folder was away at the read and back at the write: nothing says the file was new.
    core.handle("read_project_file", () => {
      throw new CoreFailure("Invalid project folder: No such file or directory (os error 2)");
    });
    const outcome = await applyEdits(core.bridge, ROOT, [{ path: "a.txt", content: "new a" }]);
    expect(outcome.written).toEqual([{ path: "a.txt", before: { kind: "unreadable" }, after: "new a" }]);
  });

  it("stops at the first failed write and gives the writes before it with the failure", async () => {
    const outcome = await applyEdits(core.bridge, ROOT, [
      { path: "a.txt", content: "new a" },
      { path: "../out.txt", content: "x" },
      { path: "c.txt", content: "c" },
    ]);
    expect(outcome.written.map((file) => file.path)).toEqual(["a.txt"]);
    expect(outcome.failure).toBe("Path escapes project folder");
    expect(files()).toEqual({ "a.txt": "new a", "big.json": "{}" });
  });
});

describe("applyEdits over files that changed since the edits were proposed", () => {
  /** An edit as a turn hands it over: with what its file held when the turn read it. */
  const proposed = (path: string, content: string, from: string | null): FileEdit =>
    from === null ? { path, content, previousContent: "", absent: true } : { path, content, previousContent: from };

  /** Answers every question with `answer`, and records the paths asked about. */
  function answering(answer: boolean) {
    const asked: string[] = [];
    return { asked, confirm: async (path: string) => (asked.push(path), answer) };
  }

  it.each<{ name: string; disk: Record<string, string>; edits: FileEdit[]; asked: string[] }>([
    {
      name: "a hand fix saved since",
      disk: { "a.txt": "old a, fixed by hand" },
      edits: [proposed("a.txt", "new a", "old a")],
      asked: ["a.txt"],
    },
    {
      name: "a file that appeared since (absent when proposed)",
      disk: { "a.txt": "old a", "b.txt": "made meanwhile" },
      edits: [proposed("a.txt", "new a", "old a"), proposed("b.txt", "b", null)],
      asked: ["b.txt"],
    },
    {
      name: "a file removed since (present when proposed)",
      disk: {},
      edits: [proposed("a.txt", "new a", "old a")],
      asked: ["a.txt"],
    },
    {
      name: "an empty file that is now absent",
      disk: {},
      edits: [proposed("empty.txt", "x", "")],
      asked: ["empty.txt"],
    },
    {
      name: "an empty file that was absent when proposed",
      disk: { "empty.txt": "" },
      edits: [proposed("empty.txt", "x", null)],
      asked: ["empty.txt"],
    },
  ])("asks about $name, and Cancel writes nothing at all", async ({ disk, edits, asked }) => {
    core.project(ROOT, disk);
    const { asked: questions, confirm } = answering(false);
    const outcome = await applyEdits(core.bridge, ROOT, edits, { confirm });
    expect(questions).toEqual(asked);
    expect(outcome).toEqual({ written: [], declined: true });
    expect(files()).toEqual(disk);
    expect(core.calls("write_project_file")).toEqual([]);
  });

  it.each<{ name: string; disk: Record<string, string>; edits: FileEdit[] }>([
    {
      name: "files as they were proposed from",
      disk: { "a.txt": "old a" },
      edits: [proposed("a.txt", "x", "old a"), proposed("n.txt", "n", null)],
    },
    {
      name: "a second edit of a file the first one writes",
      disk: { "a.txt": "old a" },
      edits: [proposed("a.txt", "1", "old a"), proposed("a.txt", "2", "old a")],
    },
    { name: "an empty file still empty", disk: { "e.txt": "" }, edits: [proposed("e.txt", "x", "")] },
  ])("writes without asking over $name", async ({ disk, edits }) => {
    core.project(ROOT, disk);
    const { asked, confirm } = answering(false);
    const outcome = await applyEdits(core.bridge, ROOT, edits, { confirm });
    expect(asked).toEqual([]);
    expect(outcome.declined).toBeUndefined();
    expect(outcome.written.map((file) => file.after)).toEqual(edits.map((edit) => edit.content));
  });

  it("asks about each changed file once, in edit order, also when it is edited twice or named another way", async () => {
    core.project(ROOT, { "a.txt": "changed", "b.txt": "changed" });
    const { asked, confirm } = answering(true);
    const edits = [proposed("a.txt", "1", "old a"), proposed("./a.txt", "2", "old a"), proposed("b.txt", "b", "old b")];
    await applyEdits(core.bridge, ROOT, edits, { confirm });
    expect(asked).toEqual(["a.txt", "b.txt"]);
    expect(files()).toEqual({ "a.txt": "2", "b.txt": "b" });
  });

  it("Apply anyway writes, and the record keeps what the write replaced: the hand fix, for Undo", async () => {
    core.project(ROOT, { "a.txt": "old a, fixed by hand" });
    const { asked, confirm } = answering(true);
    const outcome = await applyEdits(core.bridge, ROOT, [proposed("a.txt", "new a", "old a")], { confirm });
    expect(asked).toEqual(["a.txt"]);
    expect(outcome.written).toEqual([
      { path: "a.txt", before: { kind: "content", content: "old a, fixed by hand" }, after: "new a" },
    ]);
    await undoWrites(core.bridge, { root: ROOT, files: outcome.written });
    expect(files()).toEqual({ "a.txt": "old a, fixed by hand" });
  });

  it("after an Apply that stopped part way, takes what that Apply wrote as expected, and asks about a change after it", async () => {
    core.project(ROOT, { "a.txt": "new a" });
    const edits = [proposed("a.txt", "new a", "old a"), proposed("b.txt", "b", null)];
    const earlier: WrittenFile[] = [{ path: "a.txt", before: { kind: "content", content: "old a" }, after: "new a" }];
    const quiet = answering(false);
    await applyEdits(core.bridge, ROOT, edits, { confirm: quiet.confirm, earlier });
    expect(quiet.asked).toEqual([]);
    expect(files()).toEqual({ "a.txt": "new a", "b.txt": "b" });

    core.project(ROOT, { "a.txt": "changed after the first Apply" });
    const asking = answering(false);
    await applyEdits(core.bridge, ROOT, edits, { confirm: asking.confirm, earlier });
    expect(asking.asked).toEqual(["a.txt"]);
  });
});

describe("undoWrites", () => {
  const written = (path: string, before: WrittenFile["before"], after: string): WrittenFile => ({
    path,
    before,
    after,
  });

  it("takes writes back last first: the same file written twice ends as it was before both", async () => {
    const { written: record } = await applyEdits(core.bridge, ROOT, [
      { path: "a.txt", content: "one" },
      { path: "fresh.txt", content: "f" },
      { path: "a.txt", content: "two" },
    ]);
    const outcome = await undoWrites(core.bridge, { root: ROOT, files: record });
    expect(outcome).toEqual({ restored: ["a.txt", "fresh.txt"], left: [], problems: [] });
    expect(files()).toEqual({ "a.txt": "old a", "big.json": "{}" });
    expect(core.calls("remove_project_file")).toEqual([{ root: ROOT, relative: "fresh.txt" }]);
  });

  it.each<{
    name: string;
    disk: Record<string, string>;
    record: WrittenFile[];
    after: Record<string, string>;
    restored: string[];
    left: string[];
    problems: string[];
  }>([
    {
      name: "a file changed since: left as it is, the others put back",
      disk: { "a.txt": "changed by hand", "b.txt": "b new" },
      record: [
        written("a.txt", { kind: "content", content: "old a" }, "a new"),
        written("b.txt", { kind: "content", content: "b old" }, "b new"),
      ],
      after: { "a.txt": "changed by hand", "b.txt": "b old" },
      restored: ["b.txt"],
      left: ["a.txt"],
      problems: ["a.txt changed since it was applied; not undone."],
    },
    {
      name: "a file removed since, that Apply had changed",
      disk: {},
      record: [written("a.txt", { kind: "content", content: "old a" }, "a new")],
      after: {},
      restored: [],
      left: ["a.txt"],
      problems: ["a.txt changed since it was applied; not undone."],
    },
    {
      name: "a created file removed since: already as it was",
      disk: {},
      record: [written("fresh.txt", { kind: "absent" }, "f")],
      after: {},
      restored: ["fresh.txt"],
      left: [],
      problems: [],
    },
    {
      name: "a file whose content could not be read before",
      disk: { "big.json": "[]", "c.txt": "c new" },
      record: [
        written("big.json", { kind: "unreadable" }, "[]"),
        written("c.txt", { kind: "absent" }, "c new"),
      ],
      after: { "big.json": "[]" },
      restored: ["c.txt"],
      left: ["big.json"],
      problems: ["big.json could not be read before it was applied, so it cannot be undone."],
    },
  ])("with $name", async ({ disk, record, after, restored, left, problems }) => {
    core.project(ROOT, disk);
    const outcome = await undoWrites(core.bridge, { root: ROOT, files: record });
    expect(files()).toEqual(after);
    expect(outcome.restored).toEqual(restored);
    expect(outcome.left.map((file) => file.path)).toEqual(left);
    expect(outcome.problems).toEqual(problems);
  });

  it("names a file the core will not write back, with the core's text", async () => {
    core.handle("write_project_file", () => {
      throw new CoreFailure("Permission denied (os error 13)");
    });
    const outcome = await undoWrites(core.bridge, {
      root: ROOT,
      files: [written("a.txt", { kind: "content", content: "older" }, "old a")],
    });
    expect(outcome.problems).toEqual(["Could not undo a.txt: Permission denied (os error 13)"]);
    expect(outcome.restored).toEqual([]);
    expect(files()["a.txt"]).toBe("old a");
  });

  it("fails with the core's text and keeps the write while the folder is gone; undoes it once back", async () => {
    const { written: record } = await applyEdits(core.bridge, ROOT, [{ path: "fresh.txt", content: "f" }]);
    // Renamed or unmounted: the core fails every command on the root itself with ENOENT.
    const folder = core.files.get(ROOT)!;
    core.files.delete(ROOT);
    const gone = await undoWrites(core.bridge, { root: ROOT, files: record });
    expect(gone).toEqual({
      restored: [],
      left: record,
      problems: ["Could not undo fresh.txt: Invalid project folder: No such file or directory (os error 2)"],
    });
    expect(undoSummary(gone)).toBe("Left as it was: fresh.txt.");
    expect(core.calls("remove_project_file")).toEqual([]);

    core.files.set(ROOT, folder);
    const back = await undoWrites(core.bridge, { root: ROOT, files: gone.left });
    expect(back).toEqual({ restored: ["fresh.txt"], left: [], problems: [] });
    expect(files()).toEqual({ "a.txt": "old a", "big.json": "{}" });
  });

  it("works in the folder it is given, whatever else is open", async () => {
    core.project("/q", { "a.txt": "q's" });
    await undoWrites(core.bridge, { root: "/q", files: [written("a.txt", { kind: "content", content: "q before" }, "q's")] });
    expect(core.files.get("/q")!.get("a.txt")).toBe("q before");
    expect(files()["a.txt"]).toBe("old a");
  });
});

describe("undoSummary", () => {
  const left = (...paths: string[]) => paths.map((path) => ({ path, before: { kind: "absent" as const }, after: "" }));
  it.each([
    [["a.txt"], [], "Restored a.txt."],
    [["a.txt", "b.txt"], [], "Restored a.txt, b.txt."],
    [["b.txt"], left("a.txt"), "Restored b.txt; left as it was: a.txt."],
    [[], left("a.txt", "c.txt", "a.txt"), "Left as they were: a.txt, c.txt."],
  ])("restored %j, left %j", (restored, leftFiles, text) => {
    expect(undoSummary({ restored, left: leftFiles })).toBe(text);
  });
});

describe("telling of changed files", () => {
  it("names each file once it was written or put back, and none that a failure or a later change kept", async () => {
    const applied: string[] = [];
    const { written } = await applyEdits(
      core.bridge,
      ROOT,
      [
        { path: "a.txt", content: "new a" },
        { path: "c.txt", content: "c" },
        { path: "../out.txt", content: "x" },
      ],
      { changed: (path) => applied.push(path) },
    );
    expect(applied).toEqual(["a.txt", "c.txt"]);

    core.files.get(ROOT)!.set("c.txt", "changed by hand");
    const undone: string[] = [];
    await undoWrites(core.bridge, { root: ROOT, files: written }, (path) => undone.push(path));
    expect(undone).toEqual(["a.txt"]);
  });
});
