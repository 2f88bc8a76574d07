// Finding files and text through the real app: Ctrl+P opens a file by a few of its letters, and
// Ctrl+Shift+F finds a text in three files, the second of which opens at its line with the text
// selected by Enter. Pictures of both panels in both appearances.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, screenshot, sleep } from "../lib/app.mjs";
import { byEditor, pressChord, waitForEditorText } from "../lib/codeEditor.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { By, Key, byButton, click, find, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace } from "../lib/workspace.mjs";

const FILES = {
  "README.md": "# Shop\n\nThe basket keeps its total.\n",
  "src/basket/total.ts": "// Sums the basket.\nexport function basketTotal(prices: number[]): number {\n  return prices.reduce((a, b) => a + b, 0);\n}\n",
  "src/checkout/pay.ts": "import { basketTotal } from \"../basket/total\";\n\nexport function pay(prices: number[]) {\n  const due = basketTotal(prices);\n  return due;\n}\n",
  "src/main.ts": "export const shop = \"open\";\n",
  "tests/total.test.ts": "import { basketTotal } from \"../src/basket/total\";\n\nbasketTotal([1, 2]);\n",
};

describe("finding files and text in the editor", () => {
  let appearance;
  let project;
  let app;
  let closeWorkspace;

  async function pictures(name) {
    await sleep(400);
    await screenshot(app.session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(app.session, `${name}-dark`);
    await appearance.setDark(false);
  }

  const inPage = (script) => app.session.executeScript(script);

  before(async () => {
    appearance = await startAppearance();
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-editor-search-"));
    for (const [relative, text] of Object.entries(FILES)) {
      mkdirSync(path.dirname(path.join(project, relative)), { recursive: true });
      writeFileSync(path.join(project, relative), text);
    }
    ({ app, close: closeWorkspace } = await openChatWorkspace({
      name: "editor-search",
      project,
      key: { label: "Search key", secret: "sk-test-search-0009", model: "search-model" },
      view: "Editor",
    }));
  });

  after(async () => {
    await closeWorkspace?.();
    appearance?.stop();
  });

  it("opens a file by a few of its letters with Ctrl+P", async () => {
    await click(app.session, byButton("src/main.ts"));
    await waitForEditorText(app.session, FILES["src/main.ts"]);
    await find(app.session, byEditor).then((editor) => editor.click());
    await pressChord(app.session, [Key.CONTROL], "p");
    const box = await find(app.session, By.css("input[aria-label='Go to file']"));
    await eventually(async () => (await inPage("return document.activeElement?.getAttribute('aria-label');")) === "Go to file", {
      message: "the Go to file box has the focus",
    });
    await box.sendKeys("chpay");
    const first = await eventually(
      async () => inPage("return document.querySelector('[role=option][aria-selected=true]')?.textContent ?? null;"),
      { message: "a matching file" },
    );
    assert.equal(first, "src/checkout/pay.ts");
    await pictures("editor-06-go-to-file");
    await box.sendKeys(Key.ENTER);
    await waitForEditorText(app.session, FILES["src/checkout/pay.ts"]);
  });

  it("finds a text in three files with Ctrl+Shift+F and opens the second at its line", async () => {
    // Another file is open, so that the match has to open its own.
    await click(app.session, byButton("src/main.ts"));
    await waitForEditorText(app.session, FILES["src/main.ts"]);
    await pressChord(app.session, [Key.CONTROL, Key.SHIFT], "f");
    const field = await find(app.session, By.css("input[aria-label='Search text']"));
    await field.sendKeys("basketTotal");
    await waitForText(app.session, "5 matches in 3 files");
    const groups = await inPage("return [...document.querySelectorAll('[role=group]')].map((g) => g.getAttribute('aria-label'));");
    assert.deepEqual(groups, ["src/basket/total.ts", "src/checkout/pay.ts", "tests/total.test.ts"]);
    await pictures("editor-07-search");

    // The second file's second match: line 4, "const due = basketTotal(prices);".
    const matches = await app.session.findElements(By.css("[role=group][aria-label='src/checkout/pay.ts'] button"));
    assert.equal(matches.length, 2);
    await matches[1].sendKeys(Key.ENTER);
    await waitForEditorText(app.session, FILES["src/checkout/pay.ts"]);
    const selection = await eventually(
      async () => {
        const found = await inPage(
          "return { text: window.getSelection()?.toString() ?? '', line: document.querySelector('.cm-activeLineGutter')?.textContent };",
        );
        return found.text === "basketTotal" ? found : null;
      },
      { message: "the match selected in the editor" },
    );
    assert.equal(selection.line, "4");
  });
});
