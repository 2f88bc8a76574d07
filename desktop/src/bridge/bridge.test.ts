import { afterEach, describe, expect, it } from "vitest";
import { installFakeCore, CoreFailure } from "../test/fakeCore";
import {
  failureText,
  invoke,
  listen,
  listProjectFiles,
  readProjectFile,
  removeProjectFile,
  writeProjectFile,
} from ".";

afterEach(() => {
  delete window.__QUILLON__;
});

describe("invoke", () => {
  it("fails with the core's error text itself", async () => {
    const core = installFakeCore();
    core.handle("read_project_file", () => {
      throw new CoreFailure("Path escapes project folder");
    });
    await expect(readProjectFile("/p", "../x")).rejects.toBe("Path escapes project folder");
  });

  it("fails with a clear error when the page has no core", async () => {
    await expect(invoke("list_project_files")).rejects.toThrow("not available");
  });

  it("sends an empty object when no arguments are given", async () => {
    const core = installFakeCore().handle("ping", () => "pong");
    await expect(invoke("ping")).resolves.toBe("pong");
    expect(core.calls("ping")).toEqual([{}]);
  });
});

describe("project command wrappers", () => {
  it("send the argument objects the core decodes", async () => {
    const core = installFakeCore().project("/p", { "a.txt": "A" });
    await listProjectFiles("/p");
    await listProjectFiles("/p", 5);
    await readProjectFile("/p", "a.txt");
    await writeProjectFile("/p", "b.txt", "B");
    expect(core.invocations.map((call) => [call.command, call.args])).toEqual([
      ["list_project_files", { root: "/p", maxDepth: 4 }],
      ["list_project_files", { root: "/p", maxDepth: 5 }],
      ["read_project_file", { root: "/p", relative: "a.txt" }],
      ["write_project_file", { root: "/p", relative: "b.txt", content: "B" }],
    ]);
    expect(core.files.get("/p")?.get("b.txt")).toBe("B");
  });

  it("remove a file and fail on a missing one with the core's text", async () => {
    const core = installFakeCore().project("/p", { "a.txt": "A", "b.txt": "B" });
    await removeProjectFile("/p", "./a.txt");
    expect(core.calls("remove_project_file")).toEqual([{ root: "/p", relative: "./a.txt" }]);
    expect([...(core.files.get("/p")?.keys() ?? [])]).toEqual(["b.txt"]);
    await expect(removeProjectFile("/p", "a.txt")).rejects.toBe(
      "File not found: No such file or directory (os error 2)",
    );
    await expect(removeProjectFile("/p", "../b.txt")).rejects.toBe("Path escapes project folder");
  });
});

describe("listen", () => {
  it("delivers events until unlistened, then forgets the handler", async () => {
    const core = installFakeCore();
    const seen: unknown[] = [];
    const unlisten = await listen<string[]>("deep-link://new-url", (event) => seen.push(event.payload));
    core.emit("deep-link://new-url", ["quillon://auth/callback?code=1"]);
    core.emit("other", ["ignored"]);
    await unlisten();
    core.emit("deep-link://new-url", ["late"]);
    expect(seen).toEqual([["quillon://auth/callback?code=1"]]);
    expect(core.subscriptionCount).toBe(0);
    expect(core.calls("plugin:event|listen")[0]).toMatchObject({ target: { kind: "Any" } });
  });
});

describe("failureText", () => {
  it.each([
    ["an error text", "Invalid path", "Invalid path"],
    ["an Error", new Error("fetch failed"), "fetch failed"],
    ["an empty text", "", undefined],
    ["an Error without message", new Error(""), undefined],
    ["nothing", undefined, undefined],
    ["an object with a message", { message: "boom" }, "boom"],
  ])("of %s", (_name, failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});
