// The chat and the key form by keyboard alone, in the light and in the dark appearance: Tab
// reaches every control, the focus ring is drawn on each (its colour at least 3:1 against the
// page), and a message sent, its edit applied and a key added take no pointer at all.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { focusedControl, tabbableControls } from "../lib/audit.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { Key, byButton, click, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace } from "../lib/workspace.mjs";

const TAB_LIMIT = 80;

describe("by keyboard alone", () => {
  let workspace;
  let appearance;
  let project;
  let session;

  const press = (...keys) => session.actions({ async: true }).sendKeys(...keys).perform();

  /**
   * Tabs from the top of the page round to where it started; gives each control the focus landed
   * on, in order.
   */
  async function tabRound() {
    await session.executeScript("document.activeElement?.blur();");
    const visited = [];
    for (let presses = 0; presses < TAB_LIMIT; presses++) {
      await press(Key.TAB);
      const control = await focusedControl(session);
      if (control === null) continue;
      if (visited.length > 0 && control.key === visited[0].key) break;
      visited.push(control);
    }
    return visited;
  }

  /** Tabs until the focus is on the control whose name starts with `name`; gives it. */
  async function tabTo(name) {
    for (let presses = 0; presses < TAB_LIMIT; presses++) {
      await press(Key.TAB);
      const control = await focusedControl(session);
      if (control?.name.startsWith(name)) return control;
    }
    throw new Error(`Tab never reached "${name}"`);
  }

  /** In both appearances: Tab reaches every control in `container`, each drawn with its ring. */
  async function checkTabOrder(container) {
    for (const dark of [false, true]) {
      await appearance.setDark(dark);
      const expected = await tabbableControls(session, container);
      assert.ok(expected?.length > 0, `no controls in ${container}`);
      const visited = await tabRound();
      const reached = new Set(visited.map((control) => control.key));
      assert.deepEqual(
        expected.filter((key) => !reached.has(key)),
        [],
        `${dark ? "dark" : "light"}: controls Tab never reached in ${container}`,
      );
      for (const control of visited) {
        const where = `${dark ? "dark" : "light"}: ${control.tag} "${control.name}"`;
        assert.ok(control.ring !== null, `${where} has no focus ring`);
        if (control.ringContrast !== null) {
          assert.ok(control.ringContrast >= 3, `${where}: ring ${control.ring} at ${control.ringContrast}:1`);
        }
      }
    }
    await appearance.setDark(false);
  }

  before(async () => {
    appearance = await startAppearance();
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-keyboard-"));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "app.txt"), "first line\n");
    workspace = await openChatWorkspace({ name: "keyboard", project });
    session = workspace.app.session;
  });

  after(async () => {
    await workspace?.close();
    appearance?.stop();
  });

  it("the chat: a message sent and its edit applied by keys; Tab reaches every control with a ring", async () => {
    await tabTo("Ask the agent");
    await press("EDIT src/app.txt", Key.ENTER);
    await waitForText(session, "+edited src/app.txt");

    await checkTabOrder(".chat-panel");

    await session.executeScript("document.activeElement?.blur();");
    await tabTo("Apply");
    await press(Key.ENTER);
    await waitForText(session, "Applied");
    assert.equal(readFileSync(path.join(project, "src", "app.txt"), "utf8"), "edited src/app.txt\n");
  });

  it("the key form: a key added by keys alone; Tab reaches every field and button with a ring", async () => {
    await click(session, byButton("Keys & Settings"));
    await session.executeScript("document.activeElement?.blur();");
    await tabTo("Add key");
    await press(Key.ENTER);
    await tabTo("Custom endpoint");
    await press(Key.SPACE);

    await checkTabOrder(".settings-form");

    await session.executeScript("document.activeElement?.blur();");
    await tabTo("Label");
    await press("Keyboard key");
    await tabTo("API Key");
    await press("sk-test-keyboard-0001");
    await tabTo("Base URL");
    await press(`${workspace.providers.url}/v1`);
    await tabTo("Model");
    await press("keyboard-model");
    await tabTo("Save key");
    await press(Key.ENTER);
    await waitForText(session, "Keyboard key");
    await waitForText(session, "keyboard-model");
  });
});
