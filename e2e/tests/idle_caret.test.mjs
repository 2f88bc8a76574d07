// The caret of the app's text fields as the screen shows it: blinking while the user types, still
// and shown once no key or click has come for the desktop's blink timeout (10 s), blinking again
// at the next key, in the chat's field and in the code editor; and never blinking when the desktop
// says so. Keys go through the display (xdotool), as a person's do: WebDriver's reach the page
// without passing through the window's event handling. Frames are read from the display too,
// cropped to the field.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep } from "../lib/app.mjs";
import { byEditor, editorLines } from "../lib/codeEditor.mjs";
import { By, byButton, click, find } from "../lib/ui.mjs";
import { openChatWorkspace } from "../lib/workspace.mjs";

// GTK's defaults, named, so the journey reads the same on a desktop whose own settings differ.
const BLINK_TIMEOUT_MS = 10000;
const desktopSettings = (blink) =>
  `Net/CursorBlink ${blink ? 1 : 0}\nNet/CursorBlinkTime 1200\nGtk/CursorBlinkTimeout 10\n`;

function xdotool(...args) {
  const result = spawnSync("xdotool", args, { encoding: "utf8", timeout: 20000 });
  if (result.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${result.stderr}`);
  return result.stdout.trim();
}

describe("an idle caret", () => {
  let folder;
  let settingsFile;
  let daemon;
  let project;
  let app;
  let closeWorkspace;
  let window;
  // When the last key went in, by this process's clock.
  let lastKeyAt = 0;

  /** Types through the display into the focused field. */
  function typeKeys(text) {
    xdotool("type", "--delay", "40", text);
    lastKeyAt = Date.now();
  }

  function pressKey(key) {
    xdotool("key", key);
    lastKeyAt = Date.now();
  }

  /** The field's pixels as the display shows them, one frame. */
  function frame(rect) {
    const crop = `${Math.round(rect.width)}x${Math.round(rect.height)}+${Math.round(rect.x)}+${Math.round(rect.y)}`;
    const capture = spawnSync("import", ["-window", window, "-crop", crop, "-depth", "8", "rgb:-"], {
      maxBuffer: 1 << 26,
      timeout: 20000,
    });
    if (capture.status !== 0) throw new Error(`import failed: ${capture.stderr}`);
    return capture.stdout.toString("base64");
  }

  /** The different frames of the field over `ms`: two or more while its caret blinks (1.2 s a cycle). */
  async function framesOver(rect, ms) {
    const seen = new Set();
    const until = Date.now() + ms;
    while (Date.now() < until) {
      seen.add(frame(rect));
      await sleep(40);
    }
    return seen;
  }

  async function untilAfterLastKey(ms) {
    const wait = lastKeyAt + ms - Date.now();
    if (wait > 0) await sleep(wait);
  }

  /**
   * Blinking while typing; still blinking shortly before the timeout; still, with the caret shown,
   * after it; blinking again at a key that moves no caret.
   */
  async function provesTheTiming(locator, label) {
    const rect = await (await find(app.session, locator)).getRect();
    assert.ok((await framesOver(rect, 1500)).size >= 2, `${label}: the caret blinks while typing`);

    await untilAfterLastKey(BLINK_TIMEOUT_MS - 2500);
    assert.ok((await framesOver(rect, 1400)).size >= 2, `${label}: still blinking before the timeout`);

    await untilAfterLastKey(BLINK_TIMEOUT_MS + 1000);
    const still = await framesOver(rect, 1800);
    assert.equal(still.size, 1, `${label}: the caret stands still after the timeout`);
    // Shown: the field differs from itself with its caret made transparent.
    const hidden = await withCaretHidden(locator, () => frame(rect));
    assert.notEqual([...still][0], hidden, `${label}: the still caret is shown`);

    pressKey("shift");
    assert.ok((await framesOver(rect, 1500)).size >= 2, `${label}: a key starts the blinking again`);
  }

  async function withCaretHidden(locator, take) {
    const element = await find(app.session, locator);
    await app.session.executeScript("arguments[0].style.caretColor = 'transparent'", element);
    await sleep(300);
    try {
      return take();
    } finally {
      await app.session.executeScript("arguments[0].style.caretColor = ''", element);
    }
  }

  before(async () => {
    folder = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-caret-"));
    settingsFile = path.join(folder, "xsettingsd.conf");
    writeFileSync(settingsFile, desktopSettings(true));
    daemon = spawn("xsettingsd", ["-c", settingsFile], { stdio: "ignore" });
    await sleep(300);
    project = path.join(folder, "project");
    spawnSync("mkdir", [project]);
    writeFileSync(path.join(project, "notes.ts"), "export const notes = 1;\n");
    ({ app, close: closeWorkspace } = await openChatWorkspace({ name: "idle-caret", project }));
    window = xdotool("search", "--onlyvisible", "--name", "^Quillon$").split("\n").pop();
  });

  after(async () => {
    await closeWorkspace?.();
    daemon?.kill("SIGTERM");
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("blinks in the chat's field while typing, stands still 10 s after the last key, and blinks again at a key", async () => {
    const field = By.css(".chat-input-wrap textarea");
    await click(app.session, field);
    typeKeys("hello");
    pressKey("Left");
    pressKey("Left");
    await provesTheTiming(field, "chat field");
    // Nothing of the field moved while its caret was made still: the next key lands where it was.
    typeKeys("X");
    await sleep(300);
    const element = await find(app.session, field);
    const state = await app.session.executeScript(
      "const f = arguments[0]; return [f.value, f.selectionStart, f.selectionEnd];",
      element,
    );
    assert.deepEqual(state, ["helXlo", 4, 4]);
  });

  it("does the same in the code editor", async () => {
    await click(app.session, byButton("Editor"));
    await click(app.session, By.xpath("//button[normalize-space(.)='notes.ts']"));
    await click(app.session, byEditor);
    pressKey("End");
    typeKeys(" // kept");
    await provesTheTiming(byEditor, "code editor");
  });

  it("never blinks when the desktop says no blinking", async () => {
    writeFileSync(settingsFile, desktopSettings(false));
    daemon.kill("SIGHUP");
    // The desktop's settings are read again when the caret stops or the window takes the focus.
    await untilAfterLastKey(BLINK_TIMEOUT_MS + 1000);
    const rect = await (await find(app.session, byEditor)).getRect();
    typeKeys(" still");
    // The last key's text drawn first.
    await sleep(400);
    const frames = await framesOver(rect, 1800);
    assert.equal(frames.size, 1, "no blinking after the keys");
    const hidden = await withCaretHidden(byEditor, () => frame(rect));
    assert.notEqual([...frames][0], hidden, "the caret is shown");
    // The keys landed together, where the caret stood.
    assert.match((await editorLines(app.session)).join("\n"), / \/\/ kept still$/m);
  });
});
