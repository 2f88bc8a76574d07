// The chat lives on behind the other views: a conversation with an applied edit survives a visit to
// Keys & Settings, where it was scrolled to stays, and Undo still takes the edit back.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually } from "../lib/app.mjs";
import { By, byButton, click, find, waitForNoText, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace, sendChatMessage } from "../lib/workspace.mjs";

const FENCE = "```";

describe("the kept chat", () => {
  let workspace;
  let project;

  before(async () => {
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-chat-kept-"));
    writeFileSync(path.join(project, "notes.txt"), "draft\n");
    workspace = await openChatWorkspace({ name: "chat-kept", project });
  });
  after(async () => workspace?.close());

  async function send(text, reply) {
    workspace.providers.script(reply);
    await sendChatMessage(workspace.app.session, text);
  }
  const transcriptScroll = () =>
    workspace.app.session.executeScript(`return document.querySelector(".chat-messages").scrollTop;`);

  it("keeps the transcript, its scroll and its undo records through Keys & Settings", async () => {
    const { app } = workspace;
    // A long first reply, so the transcript scrolls.
    await send("Tell me a long story", `Once upon a time ${"and then it went on ".repeat(600)}the end.`);
    await waitForText(app.session, "the end.");
    await send("Make the notes final", `Final now.\n${FENCE}edit:notes.txt\nfinal\n${FENCE}`);
    await waitForText(app.session, "Final now.");
    await click(app.session, byButton("Apply"));
    await waitForText(app.session, "Applied");
    assert.equal(readFileSync(path.join(project, "notes.txt"), "utf8"), "final\n");

    await app.session.executeScript(`document.querySelector(".chat-messages").scrollTop = 240;`);
    await eventually(async () => (await transcriptScroll()) === 240, { message: "the transcript scrolled" });
    await find(app.session, By.css(".chat-input-wrap textarea")).then((field) => field.sendKeys("half typed"));

    await click(app.session, byButton("Keys & Settings"));
    await find(app.session, byButton("Add key"));
    await waitForNoText(app.session, "Final now.");
    await click(app.session, byButton("Chat"));

    await waitForText(app.session, "Final now.");
    await waitForText(app.session, "Applied");
    assert.equal(await transcriptScroll(), 240);
    const field = await find(app.session, By.css(".chat-input-wrap textarea"));
    assert.equal(await field.getAttribute("value"), "half typed");

    // The card is out of view at that scroll, and a row out of view is not drawn: as a person
    // would, bring it into view first.
    await app.session.executeScript(`document.querySelector(".diff-card").scrollIntoView({ block: "center" });`);
    await click(app.session, byButton("Undo"));
    await waitForText(app.session, "Restored notes.txt.");
    assert.equal(readFileSync(path.join(project, "notes.txt"), "utf8"), "draft\n");
  });
});
