// An edit the model wrote without seeing the file, and with the rest of it left out: the card says
// both, the first Apply writes nothing, and Attach and ask again sends the file. The real binary,
// the provider stand-in on 127.0.0.1, real files in a real folder.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, screenshot, sleep } from "../lib/app.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { By, Key, byButton, click, find, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace } from "../lib/workspace.mjs";

const FENCE = "```";
// Twelve lines; the model's answer keeps the first and stands in for the other eleven.
const ORIGINAL = Array.from({ length: 12 }, (_, n) => `export const v${n} = ${n};\n`).join("");
const INSTRUCTION = "Bump v0 in src/app.ts";
const EDIT = "export const v0 = 100;\n// ... rest unchanged\n";
const UNSEEN = "The model has not seen this file; this edit replaces all 12 lines.";
const INCOMPLETE =
  'This edit looks incomplete: line 2 reads "// ... rest unchanged". Applying it would remove 12 lines.';

describe("a blind, incomplete edit", () => {
  let providers;
  let appearance;
  let project;
  let app;
  let closeWorkspace;
  const appFile = () => path.join(project, "src", "app.ts");

  // What a person sees, in the light and the dark appearance.
  async function pictures(name) {
    await sleep(400);
    await screenshot(app.session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(app.session, `${name}-dark`);
    await appearance.setDark(false);
  }

  const posts = () => providers.requests.filter((request) => request.method === "POST");

  before(async () => {
    appearance = await startAppearance();
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-chat-blind-"));
    mkdirSync(path.join(project, "src"));
    writeFileSync(appFile(), ORIGINAL);

    ({ app, providers, close: closeWorkspace } = await openChatWorkspace({
      name: "chat-blind",
      project,
      key: { label: "Blind key", secret: "sk-test-blind-0001", model: "blind-model" },
    }));
  });

  after(async () => {
    await closeWorkspace?.();
    appearance?.stop();
  });

  it("marks the card, holds the first Apply, and asks again with the file attached", async () => {
    const field = await find(app.session, By.css(".chat-input-wrap textarea"));
    await field.click();
    await field.sendKeys(INSTRUCTION);
    // The message names a project file: attaching it is offered, and left to the user.
    await find(app.session, byButton("Attach src/app.ts?"));
    await pictures("chat-blind-00-suggestion");

    providers.script(`Updated.\n${FENCE}edit:src/app.ts\n${EDIT}${FENCE}`);
    await field.sendKeys(Key.ENTER);
    await waitForText(app.session, "Updated.");
    await waitForText(app.session, UNSEEN);
    await waitForText(app.session, INCOMPLETE);
    assert.equal(posts().length, 1);
    assert.deepEqual(JSON.parse(posts()[0].body).messages.slice(1), [{ role: "user", content: INSTRUCTION }]);

    await click(app.session, byButton("Apply"));
    await find(app.session, byButton("Apply anyway"));
    await sleep(300);
    assert.deepEqual(readFileSync(appFile()), Buffer.from(ORIGINAL, "utf8"));
    await pictures("chat-blind-01-card");

    await click(app.session, byButton("Attach and ask again"));
    await eventually(() => posts().length === 2, { message: "the second request" });
    // The instruction again, then the file fenced under its path as it is on disk.
    assert.deepEqual(JSON.parse(posts()[1].body).messages.slice(1), [
      { role: "user", content: INSTRUCTION },
      { role: "assistant", content: "Updated." },
      { role: "user", content: `${INSTRUCTION}\n\nFile: src/app.ts\n${FENCE}\n${ORIGINAL}\n${FENCE}` },
    ]);
    await waitForText(app.session, `Echo: ${INSTRUCTION}`);
    const rows = await app.session.findElements(By.css(".chat-row.is-user"));
    assert.equal(rows.length, 2);
    const chip = await rows[1].findElement(By.css(".attachment-chip-path"));
    assert.equal(await chip.getAttribute("textContent"), "src/app.ts");
    assert.deepEqual(readFileSync(appFile()), Buffer.from(ORIGINAL, "utf8"));

    // The second press writes what the card showed.
    await click(app.session, byButton("Apply anyway"));
    await waitForText(app.session, "Applied");
    assert.deepEqual(readFileSync(appFile()), Buffer.from(EDIT, "utf8"));
  });
});
