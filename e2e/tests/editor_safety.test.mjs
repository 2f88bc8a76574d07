// The editor through the real app: a file that could not be read offers nothing to save over it,
// and a rewrite that never answers can be stopped.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, screenshot, sleep } from "../lib/app.mjs";
import { byEditor, editorLines, waitForEditorText } from "../lib/codeEditor.mjs";
import { By, Key, byButton, click, find, typeInto, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace } from "../lib/workspace.mjs";

const LATIN1 = Buffer.from("caf\xe9 cr\xe8me\n", "latin1");
const LARGE = Buffer.alloc(600_000, "log line\n");

describe("editor safety", () => {
  let providers;
  let project;
  let app;
  let closeWorkspace;

  const isEnabled = async (locator) => (await find(app.session, locator)).isEnabled();
  // The first request to the stand-in is preceded by a CORS preflight; only the POSTs are asked.
  const posts = () => providers.requests.filter((r) => r.method === "POST");
  const editors = () => app.session.findElements(byEditor);

  before(async () => {
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-editor-safety-"));
    writeFileSync(path.join(project, "latin1.txt"), LATIN1);
    writeFileSync(path.join(project, "big.log"), LARGE);
    writeFileSync(path.join(project, "notes.md"), "# Notes\n");

    ({ app, providers, close: closeWorkspace } = await openChatWorkspace({
      name: "editor-safety",
      project,
      key: { label: "Editor key", secret: "sk-test-editor-0001", model: "editor-model" },
      view: "Editor",
    }));
  });

  after(async () => {
    await closeWorkspace?.();
  });

  for (const [file, message, content] of [
    ["latin1.txt", "stream did not contain valid UTF-8", LATIN1],
    ["big.log", "File too large (max 512KB)", LARGE],
  ]) {
    it(`a file that cannot be read (${file}) shows why, with no text to edit and no Save`, async () => {
      await click(app.session, byButton(file));
      const notice = await find(app.session, By.css(".editor-unreadable"));
      await eventually(async () => (await notice.getText()).includes(message), { message });
      const shownPath = await find(app.session, By.css(".editor-unreadable .editor-path"));
      assert.equal(await shownPath.getAttribute("textContent"), file);
      assert.ok((await shownPath.getRect()).width > 0, "the path takes room on screen");
      assert.deepEqual(await editors(), []);
      assert.equal(await isEnabled(byButton("Save")), false);
      assert.equal(await isEnabled(By.css(".editor-agent-bar input")), false);
      assert.equal(await isEnabled(byButton("Apply")), false);
      if (file === "latin1.txt") await screenshot(app.session, "editor-unreadable");
      assert.deepEqual(readFileSync(path.join(project, file)), content);
    });
  }

  it("a rewrite that never answers is stopped from its busy button; Enter does not start another", async () => {
    await providers.reset();
    await click(app.session, byButton("notes.md"));
    await waitForEditorText(app.session, "# Notes\n");

    providers.script({ hang: true });
    const field = await typeInto(app.session, By.css(".editor-agent-bar input"), "Rewrite the notes");
    await field.sendKeys(Key.ENTER);
    const stop = await find(app.session, byButton("Stop"));
    assert.equal(await stop.isEnabled(), true);
    await eventually(() => posts().length === 1, { message: "the rewrite request" });
    await field.sendKeys(Key.ENTER);
    await sleep(500);
    assert.equal(posts().length, 1);

    await click(app.session, byButton("Stop"));
    await waitForText(app.session, "Request stopped");
    await eventually(() => posts()[0].aborted === true, { message: "the request to be given up" });
    assert.equal(await isEnabled(byButton("Apply")), true);
    assert.equal(await field.getAttribute("value"), "Rewrite the notes");
    assert.deepEqual(await editorLines(app.session), ["# Notes", ""]);
    assert.equal(readFileSync(path.join(project, "notes.md"), "utf8"), "# Notes\n");
  });
});
