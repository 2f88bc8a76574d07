// The bridge through the real binary: commands, failures, events, assets.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, mkdirSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, launchApp } from "../lib/app.mjs";

describe("bridge", () => {
  let app;
  let project;

  before(async () => {
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-project-"));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "main.c"), "int main(void) { return 0; }\n");
    writeFileSync(path.join(project, "README.md"), "# demo\n");
    app = await launchApp();
  });

  after(async () => {
    await app?.quit();
  });

  it("answers the program commands with their values", async () => {
    const listing = await invokeInPage(app.session, "list_project_files", { root: project });
    assert.deepEqual(listing, { ok: true, value: ["README.md", "src/main.c"] });

    const read = await invokeInPage(app.session, "read_project_file", {
      root: project,
      relative: "./src//main.c/",
    });
    assert.deepEqual(read, { ok: true, value: "int main(void) { return 0; }\n" });

    const write = await invokeInPage(app.session, "write_project_file", {
      root: project,
      relative: "new/deep/file.txt",
      content: "héllo",
    });
    assert.deepEqual(write, { ok: true, value: null });
    assert.equal(readFileSync(path.join(project, "new/deep/file.txt"), "utf8"), "héllo");
  });

  const failures = [
    ["a refused path", "read_project_file", { root: "", relative: "x" }, "Invalid project folder: No such file or directory (os error 2)"],
    ["an escaping path", "read_project_file", { root: "<project>", relative: "../x" }, "Path escapes project folder"],
    ["a missing key", "read_project_file", {}, "invalid args `root` for command `read_project_file`: command read_project_file missing required key root"],
    ["a fractional depth", "list_project_files", { root: "<project>", maxDepth: 4.5 }, "invalid args `maxDepth` for command `list_project_files`: invalid type: floating point `4.5`, expected a non-negative integer"],
    ["an unknown command", "Read_Project_File", {}, "Command Read_Project_File not found"],
    ["a command outside the permission set", "plugin:dialog|confirm", {}, "Command plugin:dialog|confirm not allowed by ACL"],
    ["a granted command of a group that is not there", "plugin:tray|new", {}, "plugin tray not found"],
    ["an event name with a space", "plugin:event|listen", { event: "a b", target: { kind: "Any" }, handler: 1 }, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."],
  ];
  for (const [name, command, args, text] of failures) {
    it(`fails ${name} with the error text itself`, async () => {
      const withRoot = args.root === "<project>" ? { ...args, root: project } : args;
      const answer = await invokeInPage(app.session, command, withRoot);
      assert.deepEqual(answer, { ok: false, value: text });
    });
  }

  it("refuses to open anything but web and mail addresses", async () => {
    const answer = await invokeInPage(app.session, "plugin:shell|open", { path: "file:///etc/passwd" });
    assert.equal(answer.ok, false);
    assert.match(answer.value, /\^\(\(mailto:\\w\+\)\|\(tel:\\w\+\)\|\(https\?:\/\/\\w\+\)\)\.\+/);
  });

  it("delivers emitted events to page subscriptions", async () => {
    const delivered = await app.session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const q = window.__QUILLON__;
      const handler = q.transformCallback((event) => done(event));
      q.invoke("plugin:event|listen", { event: "test-event", target: { kind: "Any" }, handler })
        .then((id) => q.invoke("plugin:event|emit", { event: "test-event", payload: { n: 1, a: "x" } }))
        .catch((error) => done({ error }));`);
    assert.equal(delivered.event, "test-event");
    assert.deepEqual(delivered.payload, { n: 1, a: "x" });
    assert.equal(typeof delivered.id, "number");
  });

  it("serves the document for a path that names no asset", async () => {
    const answer = await app.session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch("app://localhost/settings/keys").then(async (response) =>
        done({ status: response.status, type: response.headers.get("content-type"), body: await response.text() }),
        (error) => done({ error: String(error) }));`);
    assert.equal(answer.status, 200);
    assert.equal(answer.type, "text/html");
    assert.match(answer.body, /<div id="root"><\/div>/);
  });
});
