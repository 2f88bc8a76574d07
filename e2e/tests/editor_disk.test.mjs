// The editor's unsaved text is kept and asked about, never dropped: it survives a visit to Chat,
// opening another file asks first, and Save does not write over a file that another program changed
// since it was opened unless told to. Pictures of both questions in both appearances.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { screenshot, sleep, eventually } from "../lib/app.mjs";
import { typeAtEnd, waitForEditorText } from "../lib/codeEditor.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { By, byButton, byText, click, find } from "../lib/ui.mjs";
import { openChatWorkspace } from "../lib/workspace.mjs";

describe("the editor and the file on disk", () => {
  let appearance;
  let workspace;
  let project;
  let session;
  const notes = () => path.join(project, "notes.txt");

  async function pictures(name) {
    await sleep(400);
    await screenshot(session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(session, `${name}-dark`);
    await appearance.setDark(false);
  }

  const dirty = async () => (await session.findElements(By.css(".dirty-dot"))).length === 1;
  const noQuestion = () =>
    eventually(async () => (await session.findElements(By.css("[role=dialog]"))).length === 0, {
      message: "the question to close",
    });

  before(async () => {
    appearance = await startAppearance();
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-editor-disk-"));
    writeFileSync(notes(), "draft\n");
    writeFileSync(path.join(project, "other.txt"), "other\n");
    workspace = await openChatWorkspace({ name: "editor-disk", project });
    session = workspace.app.session;
  });

  after(async () => {
    await workspace?.close();
    appearance?.stop();
  });

  it("keeps unsaved text through a visit to Chat, and asks before another file is opened", async () => {
    await click(session, byButton("Editor"));
    await click(session, byButton("notes.txt"));
    await waitForEditorText(session, "draft\n");
    await typeAtEnd(session, "typed");
    await waitForEditorText(session, "draft\ntyped");

    await click(session, byButton("Chat"));
    await click(session, byButton("Editor"));
    await waitForEditorText(session, "draft\ntyped", "the text after a visit to Chat");
    assert.ok(await dirty(), "still unsaved");

    await click(session, byButton("other.txt"));
    await find(session, byText("Save changes to notes.txt?"));
    await pictures("editor-04-save-question");
    await click(session, byButton("Cancel"));
    await noQuestion();
    await waitForEditorText(session, "draft\ntyped", "the text after Cancel");
    assert.equal(readFileSync(notes(), "utf8"), "draft\n");
  });

  it("does not write over a change made by another program without Overwrite", async () => {
    writeFileSync(notes(), "changed by another program\n");
    await click(session, byButton("Save"));
    await find(session, byText("notes.txt changed on disk since it was opened."));
    await pictures("editor-05-changed-on-disk");
    await click(session, byButton("Cancel"));
    await noQuestion();
    assert.equal(readFileSync(notes(), "utf8"), "changed by another program\n");
    assert.ok(await dirty(), "still unsaved after Cancel");

    await click(session, byButton("Save"));
    await click(session, byButton("Overwrite"));
    await eventually(() => readFileSync(notes(), "utf8") === "draft\ntyped", { message: "the overwritten file" });
    await eventually(async () => !(await dirty()), { message: "the dot to go" });
  });
});
