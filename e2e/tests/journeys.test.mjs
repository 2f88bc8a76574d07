// Whole journeys through the real app, as a person would take them: the real binary in a real
// window, the account site and a model provider as stand-ins on 127.0.0.1, the keyring of the
// session, the native folder chooser, and real files on disk.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { startProviders } from "../../tools/providers/server.mjs";
import { eventually, launchApp, makeProfile, screenshot, sleep } from "../lib/app.mjs";
import { registerDesktop } from "../lib/desktop.mjs";
import { typeAtEnd, waitForEditorText } from "../lib/codeEditor.mjs";
import { chooseFolderInDialog, startAppearance } from "../lib/desktopSession.mjs";
import {
  By,
  Key,
  byButton,
  byField,
  clearAndType,
  click,
  find,
  typeInto,
  waitForNoText,
  waitForText,
} from "../lib/ui.mjs";
import { sendChatMessage } from "../lib/workspace.mjs";

const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");

describe("journeys", () => {
  let site;
  let providers;
  let appearance;
  let profile;
  let browserLog;
  let project;
  let app;

  // Screenshots of what a person sees, in the light and the dark appearance.
  async function pictures(name) {
    await sleep(400);
    await screenshot(app.session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(app.session, `${name}-dark`);
    await appearance.setDark(false);
  }

  async function start() {
    app = await launchApp({ profile, env: { E2E_BROWSER_LOG: browserLog } });
    return app;
  }

  async function addKey({ label, rpm }) {
    await click(app.session, byButton("Keys & Settings"));
    await click(app.session, byButton("Add key"));
    await click(app.session, byButton("Custom endpoint"));
    await clearAndType(app.session, byField("Label"), label);
    await typeInto(app.session, byField("API Key"), "sk-test-journey-0001");
    await clearAndType(app.session, byField("Base URL"), `${providers.url}/v1`);
    await clearAndType(app.session, byField("Model"), "journey-model");
    if (rpm !== undefined) {
      const slider = await find(app.session, By.css("input[type=range]"));
      await slider.click();
      await slider.sendKeys(Key.HOME);
      for (let value = 1; value < rpm; value++) await slider.sendKeys(Key.ARROW_RIGHT);
    }
    await click(app.session, byButton("Save key"));
    await waitForNoText(app.session, "Save key");
  }

  const send = (text) => sendChatMessage(app.session, text);

  before(async () => {
    site = await startAccountSite({ port: Number(accountUrl.port), testHooks: true });
    providers = await startProviders({ port: 0 });
    appearance = await startAppearance();
    profile = makeProfile("journeys");
    ({ browserLog } = registerDesktop(profile));
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-journey-project-"));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "app.txt"), "first line\nsecond line\n");
    writeFileSync(path.join(project, "notes.md"), "# Notes\n");
  });

  after(async () => {
    await app?.quit();
    await site?.close();
    await providers?.close();
    appearance?.stop();
  });

  it("first start: sign in through the browser and reach the workspace", async () => {
    await start();
    await waitForText(app.session, "Sign in to Quillon");
    await waitForText(app.session, `Opens ${accountUrl.hostname} in your browser.`);
    await pictures("01-sign-in");
    await click(app.session, byButton("Sign in with browser"));
    // The stand-in browser follows the site's link; the desktop launches us a second time,
    // which hands the link to this instance.
    await eventually(async () => (await app.session.getPageSource()).includes("Local coding agent"), {
      timeoutMs: 30000,
      message: `the workspace (browser log: ${existsSync(browserLog) ? readFileSync(browserLog, "utf8") : "none"})`,
    });
    await waitForText(app.session, "Open a project folder");
    await pictures("02-workspace-no-folder");
  });

  it("add a key, choose a folder, ask the chat for a change and apply it", async () => {
    await addKey({ label: "Journey key" });
    await waitForText(app.session, "Active");
    await pictures("03-settings-with-key");

    await click(app.session, byButton("Chat"));
    await click(app.session, byButton("Choose project folder"));
    await chooseFolderInDialog("Choose project folder", project);
    await waitForText(app.session, project);
    await waitForText(app.session, "Ready");

    await send("EDIT src/app.txt");
    await waitForText(app.session, "Apply it when ready.");
    await waitForText(app.session, "+edited src/app.txt");
    await pictures("04-chat-diff");
    await click(app.session, byButton("Apply"));
    await waitForText(app.session, "Applied");
    // The file ended with a line feed, and so does what Apply wrote.
    assert.equal(readFileSync(path.join(project, "src", "app.txt"), "utf8"), "edited src/app.txt\n");

    await send("EDIT ../outside.txt");
    await eventually(async () => (await app.session.findElements(byButton("Apply"))).length > 0, { message: "the second Apply" });
    await click(app.session, byButton("Apply"));
    await waitForText(app.session, "Path escapes project folder");
    assert.equal(existsSync(path.join(path.dirname(project), "outside.txt")), false);
    await pictures("05-chat-refused-path");
  });

  it("editor: open a file, type, save; rewrite with an instruction, save", async () => {
    await click(app.session, byButton("Editor"));
    await click(app.session, byButton("notes.md"));
    await waitForEditorText(app.session, "# Notes\n");
    await typeAtEnd(app.session, " by hand");
    await find(app.session, By.css(".dirty-dot"));
    await pictures("06-editor-dirty");
    await click(app.session, byButton("Save"));
    await eventually(async () => (await app.session.findElements(By.css(".dirty-dot"))).length === 0, { message: "the dot to go" });
    assert.equal(readFileSync(path.join(project, "notes.md"), "utf8"), "# Notes\n by hand");

    providers.script("# Notes\n\nRewritten by the agent.\n");
    await typeInto(app.session, By.css(".editor-agent-bar input"), "Rewrite the notes");
    await click(app.session, byButton("Apply"));
    await waitForEditorText(app.session, "# Notes\n\nRewritten by the agent.\n", "the rewritten text");
    await pictures("07-editor-rewritten");
    await click(app.session, byButton("Accept all"));
    await click(app.session, byButton("Save"));
    await eventually(() => readFileSync(path.join(project, "notes.md"), "utf8") === "# Notes\n\nRewritten by the agent.\n", { message: "the saved rewrite" });
  });

  it("a key limited to one request a minute refuses the second send", async () => {
    await addKey({ label: "Slow key", rpm: 1 });
    await click(app.session, byButton("Use"));
    await click(app.session, byButton("Chat"));
    await send("first request");
    await waitForText(app.session, "Echo: first request");
    await send("second request");
    await waitForText(app.session, "Rate limit reached (1 requests/min). Wait a moment and retry.");
    await pictures("08-chat-rate-limited");
  });

  it("quit and start again: still signed in with the same folder and keys; sign out", async () => {
    await app.session.close();
    await app.quit();
    app = undefined;
    await start();
    await waitForText(app.session, "Local coding agent");
    await waitForText(app.session, project);
    await click(app.session, byButton("Keys & Settings"));
    await waitForText(app.session, "Journey key");
    await waitForText(app.session, "Slow key");
    await click(app.session, byButton("Sign out"));
    await waitForText(app.session, "Sign in to Quillon");
    await pictures("09-signed-out");
  });
});
