// Closing the window while the page reports unsaved changes: the window manager's close button
// (WM_DELETE_WINDOW) and Ctrl+Q wait for the page's answer, and a page that never answers does not
// keep the app open.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { after, describe, it } from "node:test";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { appProcesses, eventually, invokeInPage, launchApp, sleep } from "../lib/app.mjs";
import { By, byButton, byText, click, find } from "../lib/ui.mjs";
import { openChatWorkspace } from "../lib/workspace.mjs";

const closeWindowScript = fileURLToPath(new URL("../lib/close_window.py", import.meta.url));

function xdotool(...args) {
  const result = spawnSync("xdotool", args, { encoding: "utf8", timeout: 30000 });
  assert.equal(result.status, 0, `xdotool ${args.join(" ")}: ${result.stderr}`);
  return result.stdout.trim();
}

function windowOf(pid) {
  return xdotool("search", "--sync", "--onlyvisible", "--pid", String(pid), "--name", "^Quillon$").split("\n")[0];
}

const closeBy = {
  "the close button": (window) => {
    const closed = spawnSync("python3", [closeWindowScript, window], { encoding: "utf8" });
    assert.equal(closed.status, 0, closed.stderr);
  },
  "Ctrl+Q": (window) => {
    xdotool("windowfocus", "--sync", window);
    xdotool("key", "--clearmodifiers", "ctrl+q");
  },
};

// Records each close request the page hears, through a subscription of the test's own.
const recordCloseRequests = `
  const done = arguments[arguments.length - 1];
  window.__closeRequests = 0;
  const bridge = window.__QUILLON__;
  const handler = bridge.transformCallback(() => { window.__closeRequests++; });
  bridge.invoke("plugin:event|listen", { event: "window://close-requested", target: { kind: "Any" }, handler })
    .then(() => done(true), (failure) => done(String(failure)));`;

// The app's own handlers stop hearing events, as a page that hangs would.
const silenceTheApp = `for (let id = 1; id < 100; id++) window.__QUILLON__.unregisterCallback(id);`;

async function gone(profile, pid, timeoutMs) {
  await eventually(() => !appProcesses(profile).includes(pid), { timeoutMs, message: "the app to end" });
}

describe("a held close", () => {
  let app;
  after(async () => app?.quit());

  async function started() {
    app = await launchApp();
    await eventually(async () => (await app.session.getPageSource()).includes("Sign in to Quillon"), {
      message: "the page",
    });
    const [pid] = appProcesses(app.profile);
    assert.ok(pid, "the app runs");
    return { pid, window: windowOf(pid) };
  }

  for (const [way, close] of Object.entries(closeBy)) {
    it(`by ${way}: waits for the page, and a page that does not answer does not keep the app open`, async () => {
      const { pid, window } = await started();
      assert.deepEqual(await invokeInPage(app.session, "set_unsaved_changes", { unsaved: true }), {
        ok: true,
        value: null,
      });
      await app.session.executeScript(silenceTheApp);
      assert.equal(await app.session.executeAsyncScript(recordCloseRequests), true);

      const pressed = Date.now();
      close(window);
      await eventually(async () => (await app.session.executeScript("return window.__closeRequests;")) === 1, {
        message: "the page to hear the close request",
      });
      await sleep(1500);
      assert.ok(appProcesses(app.profile).includes(pid), "the close is held");
      await gone(app.profile, pid, 10000);
      assert.ok(Date.now() - pressed >= 4500, "closed by the deadline, not before");
      await app.quit();
      app = undefined;
    });

    it(`by ${way}: closes at the page's answer when nothing the page asks about is left`, async () => {
      const { pid, window } = await started();
      await invokeInPage(app.session, "set_unsaved_changes", { unsaved: true });
      const pressed = Date.now();
      close(window);
      await gone(app.profile, pid, 10000);
      assert.ok(Date.now() - pressed < 4000, "the page answered before the deadline");
      await app.quit();
      app = undefined;
    });
  }
});

describe("closing with unsaved text in the editor", () => {
  let workspace;
  let project;
  after(async () => workspace?.close());

  for (const [way, close] of Object.entries(closeBy)) {
    it(`by ${way}: asks; Cancel keeps the app open, Don't save closes it`, async () => {
      await workspace?.close();
      project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-unsaved-close-"));
      writeFileSync(path.join(project, "notes.txt"), "draft\n");
      workspace = await openChatWorkspace({ name: "unsaved-close", project });
      const { app } = workspace;
      const [pid] = appProcesses(app.profile);
      await click(app.session, byButton("Editor"));
      await click(app.session, byButton("notes.txt"));
      const editor = await find(app.session, By.css(".cm-editor .cm-content"));
      await editor.click();
      await editor.sendKeys(" typed");

      close(windowOf(pid));
      await find(app.session, byText("Save changes to notes.txt?"));
      await click(app.session, byButton("Cancel"));
      await sleep(6000);
      assert.ok(appProcesses(app.profile).includes(pid), "Cancel keeps the app open, past the deadline");

      close(windowOf(pid));
      const dontSave = await find(app.session, byButton("Don't save"));
      // The window closes as the click is handled, so its answer may never come back.
      await dontSave.click().catch(() => undefined);
      await gone(app.profile, pid, 10000);
      assert.equal(readFileSync(path.join(project, "notes.txt"), "utf8"), "draft\n");
      await workspace.close();
      workspace = undefined;
    });
  }
});
