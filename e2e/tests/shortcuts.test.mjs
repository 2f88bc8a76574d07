// Keyboard shortcuts as a person presses them: real X key events (XTEST) on the focused window,
// so they pass through GTK's accelerators before the web view sees them.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { appProcesses, binary, eventually, launchApp, makeProfile, profileEnv, sleep } from "../lib/app.mjs";

function xdotool(...args) {
  const result = spawnSync("xdotool", args, { encoding: "utf8", timeout: 30000 });
  assert.equal(result.status, 0, `xdotool ${args.join(" ")}: ${result.stderr}`);
  return result.stdout.trim();
}

function focusWindowOf(pid) {
  const window = xdotool("search", "--sync", "--onlyvisible", "--pid", String(pid), "--name", "^Quillon$").split("\n")[0];
  xdotool("windowfocus", "--sync", window);
  return window;
}

describe("Ctrl+Q", () => {
  it("quits like closing the window: status 0 and the socket removed", async () => {
    const profile = makeProfile("quit-shortcut");
    const app = spawn(binary, [], { env: profileEnv(profile), stdio: "ignore" });
    const exited = new Promise((resolve) => app.once("exit", (code, signal) => resolve({ code, signal })));
    try {
      focusWindowOf(app.pid);
      const socket = path.join(profile.runtime, "dev_quillon_desktop_si.sock");
      assert.ok(existsSync(socket), "the first instance listens");
      // The page has to be up: a shortcut that only works before the web view takes focus
      // would prove nothing.
      await sleep(1500);
      xdotool("key", "--clearmodifiers", "ctrl+q");
      const outcome = await Promise.race([exited, sleep(10000).then(() => "still running")]);
      assert.deepEqual(outcome, { code: 0, signal: null });
      assert.equal(existsSync(socket), false, "the socket is removed at exit");
    } finally {
      if (app.exitCode === null) app.kill("SIGKILL");
    }
  });
});

describe("clipboard shortcuts in text fields", () => {
  let app;
  after(async () => app?.quit());

  it("Ctrl+A, Ctrl+C and Ctrl+V still reach the page, and the app keeps running", async () => {
    app = await launchApp();
    await app.session.executeScript(`
      for (const id of ["copy-from", "paste-into"]) {
        const input = document.createElement("input");
        input.id = id;
        document.body.prepend(input);
      }
      const from = document.getElementById("copy-from");
      from.value = "copied through the clipboard";
      from.focus();`);
    const [pid] = appProcesses(app.profile);
    assert.ok(pid, "the app runs");
    focusWindowOf(pid);
    // Let the focus-in reach the web view before the first key.
    await sleep(300);
    xdotool("key", "--clearmodifiers", "ctrl+a");
    xdotool("key", "--clearmodifiers", "ctrl+c");
    await app.session.executeScript(`document.getElementById("paste-into").focus();`);
    await sleep(300);
    xdotool("key", "--clearmodifiers", "ctrl+v");
    const pasted = await eventually(
      async () => (await app.session.executeScript(`return document.getElementById("paste-into").value;`)) || false,
      { message: "the pasted text" },
    );
    assert.equal(pasted, "copied through the clipboard");
    assert.deepEqual(appProcesses(app.profile), [pid], "Ctrl+C did not end the app");
  });
});
