// Every screen audited in the real web view with axe-core's WCAG 2.1 A and AA rules, in the light
// and in the dark appearance: no serious or critical finding in either. The screens are a table
// walked in order; each entry brings its screen up from where the one before left the app, and
// puts away what would stand in the next one's way. A new screen is one more entry.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { startProviders } from "../../tools/providers/server.mjs";
import { eventually, launchApp, makeProfile, screenshot, sleep } from "../lib/app.mjs";
import { BLOCKING_IMPACTS, describeViolations, runAxe } from "../lib/audit.mjs";
import { byEditor, pressChord, waitForEditorText } from "../lib/codeEditor.mjs";
import { registerDesktop } from "../lib/desktop.mjs";
import { chooseFolderInDialog, startAppearance } from "../lib/desktopSession.mjs";
import {
  By,
  Key,
  byButton,
  byField,
  byText,
  clearAndType,
  click,
  find,
  typeInto,
  waitForNoText,
  waitForText,
} from "../lib/ui.mjs";
import { sendChatMessage } from "../lib/workspace.mjs";

const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");
const STREAM_CHOICE = "Show replies as they are written";

const noQuestion = (session) =>
  eventually(async () => (await session.findElements(By.css("[role=dialog]"))).length === 0, {
    message: "the question to close",
  });

/**
 * The screens, in the order the journey reaches them: `show` brings one up, `leave` (when there
 * is one) puts it away. Both get {session, providers, project}.
 */
const screens = [
  {
    name: "sign-in",
    show: ({ session }) => waitForText(session, "Sign in to Quillon"),
  },
  {
    name: "folder card",
    async show({ session }) {
      await click(session, byButton("Sign in with browser"));
      await waitForText(session, "Open a project folder", 30000);
    },
  },
  {
    name: "key form for a new key",
    async show({ session, providers }) {
      await click(session, byButton("Keys & Settings"));
      await click(session, byButton("Add key"));
      await click(session, byButton("Custom endpoint"));
      await clearAndType(session, byField("Label"), "Audit key");
      await typeInto(session, byField("API Key"), "sk-test-audit-0001");
      await clearAndType(session, byField("Base URL"), `${providers.url}/v1`);
      await clearAndType(session, byField("Model"), "audit-model");
    },
  },
  {
    name: "key list",
    async show({ session }) {
      await click(session, byButton("Save key"));
      await waitForNoText(session, "Save key");
      await waitForText(session, "Active");
    },
  },
  {
    name: "key form for an existing key",
    async show({ session }) {
      await click(session, byButton("Edit"));
      await waitForText(session, "Edit key");
    },
    leave: ({ session }) => click(session, byButton("Cancel")),
  },
  {
    name: "chat with a card",
    async show({ session, project }) {
      await click(session, byButton("Chat"));
      await click(session, byButton("Choose project folder"));
      await chooseFolderInDialog("Choose project folder", project);
      await waitForText(session, "Ready");
      await sendChatMessage(session, "EDIT src/app.txt");
      await waitForText(session, "+edited src/app.txt");
    },
  },
  {
    name: "new chat question",
    async show({ session }) {
      await click(session, byButton("Apply"));
      await waitForText(session, "Applied");
      await click(session, byButton("New chat"));
      await find(session, By.css("[role=dialog]"));
    },
    async leave({ session }) {
      await click(session, byButton("Cancel"));
      await noQuestion(session);
    },
  },
  {
    name: "streamed reply",
    async show({ session, providers }) {
      await click(session, byButton("Keys & Settings"));
      await click(session, byButton("Edit"));
      await click(session, byField(STREAM_CHOICE));
      await click(session, byButton("Save changes"));
      await waitForNoText(session, "Save changes");
      await click(session, byButton("Chat"));
      const fence = "```";
      providers.script({
        text: `Streaming the notes now.\n${fence}edit:notes.md\n# Notes\n\nWritten as it streamed.\n`,
        pieceLength: 12,
        paceMs: 10,
        holdLast: true,
      });
      await sendChatMessage(session, "stream the notes");
      await waitForText(session, "Writing notes.md…");
      await find(session, By.css(".chat-row.is-streaming"));
    },
    async leave({ session, providers }) {
      providers.release();
      await eventually(async () => (await session.findElements(By.css(".chat-row.is-streaming"))).length === 0, {
        message: "the whole reply",
      });
    },
  },
  {
    name: "editor with a review difference",
    async show({ session, providers }) {
      await click(session, byButton("Editor"));
      await click(session, byButton("notes.md"));
      await waitForEditorText(session, "# Notes\n");
      providers.script("# Notes\n\nRewritten by the agent.\n");
      await typeInto(session, By.css(".editor-agent-bar input"), "Rewrite the notes");
      await click(session, byButton("Apply"));
      await find(session, byButton("Accept all"));
    },
    leave: ({ session }) => click(session, byButton("Accept all")),
  },
  {
    name: "editor search panel",
    async show({ session }) {
      await (await find(session, byEditor)).click();
      await pressChord(session, [Key.CONTROL], "f");
      await find(session, By.css(".cm-search"));
    },
    async leave({ session }) {
      await session.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
      await eventually(async () => (await session.findElements(By.css(".cm-search"))).length === 0, {
        message: "the search panel to close",
      });
    },
  },
  {
    name: "save question",
    async show({ session }) {
      await click(session, byButton("README.md"));
      await find(session, byText("Save changes to notes.md?"));
    },
    async leave({ session }) {
      await click(session, byButton("Cancel"));
      await noQuestion(session);
    },
  },
  {
    name: "changed-on-disk question",
    async show({ session, project }) {
      writeFileSync(path.join(project, "notes.md"), "# Changed by another program\n");
      await click(session, byButton("Save"));
      await find(session, byText("notes.md changed on disk since it was opened."));
    },
    async leave({ session }) {
      await click(session, byButton("Cancel"));
      await noQuestion(session);
    },
  },
  {
    name: "go to file",
    async show({ session }) {
      await (await find(session, byEditor)).click();
      await pressChord(session, [Key.CONTROL], "p");
      await (await find(session, By.css("input[aria-label='Go to file']"))).sendKeys("nts");
      await find(session, By.css("[role=option][aria-selected=true]"));
    },
    async leave({ session }) {
      await session.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
      await eventually(async () => (await session.findElements(By.css("[role=option]"))).length === 0, {
        message: "the matching files to go",
      });
    },
  },
  {
    name: "search in project",
    async show({ session }) {
      await (await find(session, byEditor)).click();
      await pressChord(session, [Key.CONTROL, Key.SHIFT], "f");
      await (await find(session, By.css("input[aria-label='Search text']"))).sendKeys("Readme");
      await find(session, By.css("[role=group][aria-label='README.md']"));
    },
    async leave({ session }) {
      await click(session, By.css("button[aria-label='Close search']"));
    },
  },
  {
    name: "conversations choice",
    async show({ session }) {
      await click(session, byButton("Keys & Settings"));
      await click(session, byField("Keep conversations on this device"));
      await eventually(async () => (await find(session, byField("Keep conversations on this device"))).isSelected(), {
        message: "the choice to be on",
      });
    },
  },
  {
    name: "history with a search",
    async show({ session }) {
      await click(session, byButton("Chat"));
      await sendChatMessage(session, "EDIT notes.md");
      await waitForText(session, "+edited notes.md");
      await click(session, byButton("History"));
      await (await find(session, By.css("input[aria-label='Search kept conversations']"))).sendKeys("edit");
      await find(session, By.css("ul[aria-label='Matches'] li"));
    },
    leave: ({ session }) => click(session, By.css("button[aria-label='Close history']")),
  },
];

describe("every screen, in both appearances, without a serious or critical WCAG 2.1 A/AA finding", () => {
  let site;
  let providers;
  let appearance;
  let app;
  let project;
  let reached = true;

  before(async () => {
    site = await startAccountSite({ port: Number(accountUrl.port), testHooks: true });
    providers = await startProviders({ port: 0 });
    appearance = await startAppearance();
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-accessibility-"));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "app.txt"), "first line\n");
    writeFileSync(path.join(project, "notes.md"), "# Notes\n");
    writeFileSync(path.join(project, "README.md"), "# Readme\n");
    const profile = makeProfile("accessibility");
    const { browserLog } = registerDesktop(profile);
    app = await launchApp({ profile, env: { E2E_BROWSER_LOG: browserLog } });
    await app.session.manage().setTimeouts({ script: 120000 });
  });

  after(async () => {
    await app?.quit();
    await site?.close();
    await providers?.close();
    appearance?.stop();
  });

  for (const screen of screens) {
    it(screen.name, async (t) => {
      // A screen reached from a step that failed would be audited in the wrong state.
      if (!reached) return t.skip("an earlier screen was not reached");
      reached = false;
      const at = { session: app.session, providers, project };
      await screen.show(at);
      reached = true;
      const blocking = [];
      for (const dark of [false, true]) {
        const appearanceName = dark ? "dark" : "light";
        await appearance.setDark(dark);
        // Transitions of colour end before axe reads the colours.
        await sleep(300);
        const violations = await runAxe(app.session);
        const shown = violations.filter(({ impact }) => !BLOCKING_IMPACTS.includes(impact));
        if (shown.length > 0) t.diagnostic(`${appearanceName}: ${describeViolations(shown)}`);
        const failing = violations.filter(({ impact }) => BLOCKING_IMPACTS.includes(impact));
        if (failing.length > 0) {
          blocking.push(`${appearanceName}:\n${describeViolations(failing)}`);
          await screenshot(app.session, `accessibility-${screen.name.replace(/\W+/g, "-")}-${appearanceName}`);
        }
      }
      await appearance.setDark(false);
      await screen.leave?.(at);
      assert.deepEqual(blocking, [], `${screen.name}:\n${blocking.join("\n")}`);
    });
  }
});
