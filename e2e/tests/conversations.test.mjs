// Kept conversations through the real app: chosen in Keys & Settings, two turns kept, the app
// quit and started again, the conversation listed under History, reopened and continued with its
// whole history (as the provider stand-in received it), then deleted, and its text gone from every
// file of the app's data folder, the write-ahead log included.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, launchApp, screenshot, sleep } from "../lib/app.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { By, byButton, byField, click, find, typeInto, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace, sendChatMessage } from "../lib/workspace.mjs";

// A word found nowhere else in the app's files, so finding it means the conversation's text.
const WORD = "zanzibarquux";
const FIRST = `Where does the ${WORD} parser start?`;
const SECOND = "And where does it end?";
const THIRD = "Thanks, one more thing.";

/** Every file under `folder`, with its bytes. */
function filesUnder(folder) {
  const found = [];
  for (const name of readdirSync(folder)) {
    const full = path.join(folder, name);
    if (statSync(full).isDirectory()) found.push(...filesUnder(full));
    else found.push({ file: full, bytes: readFileSync(full) });
  }
  return found;
}

describe("kept conversations", () => {
  let workspace;
  let app;
  let appearance;

  const chats = () => workspace.providers.requests.filter((request) => request.method === "POST");
  const sentMessages = (request) =>
    JSON.parse(request.body).messages.filter((message) => message.role !== "system");
  const dataFolder = () => path.join(workspace.profile.data, "dev.quillon.desktop");
  const holdingWord = () =>
    filesUnder(dataFolder())
      .filter(({ bytes }) => bytes.includes(WORD))
      .map(({ file }) => path.relative(dataFolder(), file));

  before(async () => {
    appearance = await startAppearance();
    const project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-conversations-"));
    writeFileSync(path.join(project, "README.md"), "# Demo\n");
    workspace = await openChatWorkspace({ name: "conversations", project });
    app = workspace.app;
  });

  after(async () => {
    appearance?.stop();
    await app?.quit();
    // The workspace's own close would quit the first app again, whose driver is gone.
    await workspace?.site.close();
    await workspace?.providers.close();
  });

  it("keeps two turns once the user chose to keep conversations", async () => {
    await click(app.session, byButton("Keys & Settings"));
    await click(app.session, byField("Keep conversations on this device"));
    await click(app.session, byButton("Chat"));
    await waitForText(app.session, "Ready");

    workspace.providers.reset();
    await sendChatMessage(app.session, FIRST);
    await waitForText(app.session, `Echo: ${FIRST}`);
    await sendChatMessage(app.session, SECOND);
    await waitForText(app.session, `Echo: ${SECOND}`);
    assert.equal(chats().length, 2);
    await eventually(() => holdingWord().length > 0, { message: "the conversation kept in the data folder" });
  });

  it("lists it after the app was started again, reopens it and sends its whole history", async () => {
    const earlier = [...sentMessages(chats()[1]), { role: "assistant", content: `Echo: ${SECOND}` }];
    await app.session.close();
    await app.quit();
    app = await launchApp({ profile: workspace.profile });
    await waitForText(app.session, "Local coding agent");
    await click(app.session, byButton("Chat"));
    await waitForText(app.session, "Ready");

    await click(app.session, byButton("History"));
    await waitForText(app.session, "2 turns");
    await typeInto(app.session, byField("Search kept conversations"), "parser");
    const match = await find(app.session, By.css("ul[aria-label='Matches'] button.chat-history-open"));
    assert.equal(await (await match.findElement(By.css("mark"))).getText(), "parser");
    assert.match(await match.getText(), new RegExp(`${WORD}`));
    await sleep(400);
    await screenshot(app.session, "chat-history-01-search-light");
    await appearance.setDark(true);
    await screenshot(app.session, "chat-history-01-search-dark");
    await appearance.setDark(false);

    await match.click();
    await waitForText(app.session, `Echo: ${SECOND}`);
    workspace.providers.reset();
    await sendChatMessage(app.session, THIRD);
    await waitForText(app.session, `Echo: ${THIRD}`);
    assert.deepEqual(sentMessages(chats()[0]), [...earlier, { role: "user", content: THIRD }]);
  });

  it("deletes it, and no file of the data folder holds its text any more", async () => {
    assert.notDeepEqual(holdingWord(), []);
    await click(app.session, byButton("History"));
    await click(app.session, By.css(".chat-history-row button[aria-label^='Delete ']"));
    const dialog = await find(app.session, By.css("[role='dialog']"));
    await (await dialog.findElement(By.xpath(".//button[normalize-space(.)='Delete']"))).click();
    await waitForText(app.session, "No kept conversations in this folder yet.");
    await eventually(() => holdingWord().length === 0, {
      message: `no file holding "${WORD}" (now: ${holdingWord().join(", ")})`,
    });
  });
});
