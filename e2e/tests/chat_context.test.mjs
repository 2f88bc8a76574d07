// A file attached to a chat message reaches the model as sent, and an applied edit can be taken
// back: the real binary, the provider stand-in on 127.0.0.1, real files in a real folder.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { screenshot, sleep } from "../lib/app.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { By, Key, byButton, byField, byText, click, find, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace } from "../lib/workspace.mjs";

const FENCE = "```";
// Bytes an editor might leave: a carriage return, a tab, a non-ASCII letter and a final line feed.
const ORIGINAL = "first line\r\n\tsecond line — é\n";

describe("chat context", () => {
  let providers;
  let appearance;
  let project;
  let app;
  let closeWorkspace;

  // What a person sees, in the light and the dark appearance.
  async function pictures(name) {
    await sleep(400);
    await screenshot(app.session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(app.session, `${name}-dark`);
    await appearance.setDark(false);
  }

  before(async () => {
    appearance = await startAppearance();
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-chat-context-"));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "app.txt"), ORIGINAL);
    writeFileSync(path.join(project, "README.md"), "# Demo\n");

    ({ app, providers, close: closeWorkspace } = await openChatWorkspace({
      name: "chat-context",
      project,
      key: { label: "Context key", secret: "sk-test-context-0001", model: "context-model" },
    }));
  });

  after(async () => {
    await closeWorkspace?.();
    appearance?.stop();
  });

  it("attaches a file with the button, sends it as written, applies the reply's edit and undoes it", async () => {
    await click(app.session, byButton("Attach file"));
    const search = await find(app.session, byField("Search files"));
    await search.sendKeys("app");
    await find(app.session, By.xpath("//*[@role='option' and normalize-space(.)='src/app.txt']"));
    await pictures("chat-context-00-file-list");
    await search.sendKeys(Key.ENTER);
    const chip = await find(app.session, By.css(".chat-footer .attachment-chip-path"));
    // WebDriver's visible text leaves out text in an element that can cut it with an ellipsis.
    assert.equal(await chip.getAttribute("textContent"), "src/app.txt");
    await find(app.session, byButton("Remove src/app.txt"));

    const field = await find(app.session, By.css(".chat-input-wrap textarea"));
    await field.click();
    await field.sendKeys("Make the first line loud");
    await pictures("chat-context-01-chips");

    providers.script(`Done.\n\n${FENCE}edit:src/app.txt\nFIRST LINE\r\n\tsecond line — é\n${FENCE}`);
    await field.sendKeys(Key.ENTER);
    await waitForText(app.session, "Done.");

    // Exactly the typed text, then the file fenced under its path, as it was on disk.
    const posts = providers.requests.filter((request) => request.method === "POST");
    assert.equal(posts.length, 1);
    const messages = JSON.parse(posts[0].body).messages;
    assert.deepEqual(messages.slice(1), [
      {
        role: "user",
        content: `Make the first line loud\n\nFile: src/app.txt\n${FENCE}\n${ORIGINAL}\n${FENCE}`,
      },
    ]);
    // The bubble shows the typed text and the chip, not the file.
    const row = await find(app.session, By.css(".chat-row.is-user"));
    assert.equal(await (await row.findElement(By.css(".chat-bubble"))).getText(), "Make the first line loud");
    const sentChip = await row.findElement(By.css(".attachment-chip-path"));
    assert.equal(await sentChip.getAttribute("textContent"), "src/app.txt");
    assert.equal((await app.session.findElements(By.css(".chat-footer .attachment-chip"))).length, 0);

    await click(app.session, byButton("Apply"));
    await waitForText(app.session, "Applied");
    await find(app.session, byButton("Undo"));
    // The file ended with a line feed; the edit's content, cut before the fence, gets it back.
    assert.equal(readFileSync(path.join(project, "src", "app.txt"), "utf8"), "FIRST LINE\r\n\tsecond line — é\n");
    await pictures("chat-context-02-applied");

    await click(app.session, byButton("Undo"));
    await waitForText(app.session, "Restored src/app.txt.");
    assert.deepEqual(readFileSync(path.join(project, "src", "app.txt")), Buffer.from(ORIGINAL, "utf8"));
    await find(app.session, byButton("Apply"));
    assert.equal((await app.session.findElements(byText("Applied"))).length, 0);
    await pictures("chat-context-03-undone");
  });
});
