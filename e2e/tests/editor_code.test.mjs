// The code editor through the real app: a TypeScript file with CR LF line ends, tabs and non-ASCII
// text opens coloured with line numbers, search finds a word, an agent's rewrite shows as a
// difference with one chunk rejected, and Ctrl+S writes the file's own bytes apart from the kept
// change. Pictures in both appearances.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, screenshot, sleep } from "../lib/app.mjs";
import { byEditor, editorLines, pressChord, waitForEditorText } from "../lib/codeEditor.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { By, Key, byButton, click, find, typeInto } from "../lib/ui.mjs";
import { openChatWorkspace } from "../lib/workspace.mjs";

const LINES = [
  "// Greets a guest of the café.",
  "export function greet(name: string): string {",
  "\treturn `Hello, ${name}!`;",
  "}",
  "",
  "export const answer = 42;",
  "",
];
const ORIGINAL = LINES.join("\r\n");
// The model's answer: a new first line and a new last value, with LF line ends.
const ANSWER = ["// Greets a guest of the café, by name.", ...LINES.slice(1, 5), "export const answer = 43;", ""].join("\n");
// The first chunk rejected, the second kept, in the file's own line ends.
const SAVED = [...LINES.slice(0, 5), "export const answer = 43;", ""].join("\r\n");

describe("code editor", () => {
  let providers;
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
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-editor-code-"));
    writeFileSync(path.join(project, "greet.ts"), ORIGINAL);

    ({ app, providers, close: closeWorkspace } = await openChatWorkspace({
      name: "editor-code",
      project,
      key: { label: "Editor key", secret: "sk-test-editor-0002", model: "editor-model" },
      view: "Editor",
    }));
  });

  after(async () => {
    await closeWorkspace?.();
    appearance?.stop();
  });

  it("opens a TypeScript file with coloured tokens and line numbers", async () => {
    await click(app.session, byButton("greet.ts"));
    await waitForEditorText(app.session, LINES.join("\n"));
    // The language is a chunk of its own, served by the app's scheme when first needed.
    const keywords = await eventually(
      async () => {
        const found = await inPage("return [...document.querySelectorAll('.code-editor .tok-keyword')].map((n) => n.textContent);");
        return found.length > 0 ? found : null;
      },
      { message: "coloured keywords" },
    );
    assert.ok(keywords.includes("export") && keywords.includes("function"), `keywords: ${keywords}`);
    const comment = await find(app.session, By.css(".code-editor .tok-comment"));
    assert.equal(await comment.getText(), "// Greets a guest of the café.");
    const colours = await inPage(
      "const c = (s) => getComputedStyle(document.querySelector(s)).color; return [c('.code-editor .tok-keyword'), c('.code-editor .tok-comment'), c('.code-editor .cm-line')];",
    );
    assert.equal(new Set(colours).size, 3, `keyword, comment and plain text differ: ${colours}`);
    // The gutter keeps one hidden element to size itself by; the rest are the numbers shown.
    const numbers = await inPage(
      "return [...document.querySelectorAll('.code-editor .cm-lineNumbers .cm-gutterElement')].filter((n) => n.style.visibility !== 'hidden').map((n) => n.textContent);",
    );
    assert.deepEqual(numbers, ["1", "2", "3", "4", "5", "6", "7"]);
    assert.equal(await (await find(app.session, byEditor)).getAttribute("aria-label"), "greet.ts");
    await pictures("editor-01-code");
  });

  it("finds a word with Ctrl+F, Enter and F3, and goes to a line with Ctrl+Alt+G", async () => {
    // The line (from 1) that holds the selected match, or the cursor's line.
    const lineOf = (selector) =>
      inPage(
        `const node = document.querySelector('.code-editor ${selector}');
         const line = node && (node.classList.contains('cm-line') ? node : node.closest('.cm-line'));
         return line ? [...line.parentNode.children].filter((n) => n.classList.contains('cm-line')).indexOf(line) + 1 : 0;`,
      );
    const editor = await find(app.session, byEditor);
    await editor.click();
    await pressChord(app.session, [Key.CONTROL], Key.HOME);
    await pressChord(app.session, [Key.CONTROL], "f");
    const field = await find(app.session, By.css(".code-editor .cm-search input[name=search]"));
    await eventually(async () => (await inPage("return document.activeElement && document.activeElement.name")) === "search", {
      message: "the search field to take the focus",
    });
    await field.sendKeys("name", Key.ENTER);
    await eventually(async () => (await lineOf(".cm-searchMatch-selected")) === 2, { message: "the first match, on line 2" });
    await field.sendKeys(Key.F3);
    await eventually(async () => (await lineOf(".cm-searchMatch-selected")) === 3, { message: "the next match, on line 3" });
    await pictures("editor-02-search");
    await field.sendKeys(Key.ESCAPE);
    await eventually(async () => (await app.session.findElements(By.css(".code-editor .cm-search"))).length === 0, {
      message: "the search panel to close",
    });

    await pressChord(app.session, [Key.CONTROL, Key.ALT], "g");
    const lineField = await find(app.session, By.css(".code-editor .cm-panel input[name=line]"));
    await lineField.sendKeys("6", Key.ENTER);
    await eventually(async () => (await lineOf(".cm-activeLine")) === 6, { message: "the cursor on line 6" });
  });

  it("shows a rewrite as a difference; one chunk rejected, the other kept, Ctrl+S writes the file's bytes", async () => {
    providers.script(ANSWER);
    await typeInto(app.session, By.css(".editor-agent-bar input"), "Mention the name, raise the answer");
    await click(app.session, byButton("Apply"));
    await find(app.session, byButton("Accept all"));
    await waitForEditorText(app.session, ANSWER, "the answer in the text");
    const removed = await inPage("return [...document.querySelectorAll('.code-editor .cm-deletedLine')].map((n) => n.textContent);");
    assert.deepEqual(removed, [LINES[0], LINES[5]]);
    assert.equal((await app.session.findElements(byButton("Reject"))).length, 2);
    await pictures("editor-03-review");

    await click(app.session, byButton("Reject"));
    await waitForEditorText(app.session, [LINES[0], ...ANSWER.split("\n").slice(1)].join("\n"), "the first chunk put back");
    await click(app.session, byButton("Accept"));
    await eventually(async () => (await app.session.findElements(byButton("Accept all"))).length === 0, {
      message: "the review to end",
    });
    assert.equal(readFileSync(path.join(project, "greet.ts"), "utf8"), ORIGINAL);

    await (await find(app.session, byEditor)).click();
    await pressChord(app.session, [Key.CONTROL], "s");
    await eventually(() => readFileSync(path.join(project, "greet.ts"), "utf8") === SAVED, {
      message: "the saved bytes",
    });
    await eventually(async () => (await app.session.findElements(By.css(".dirty-dot"))).length === 0, {
      message: "the dot to go",
    });
    assert.deepEqual(await editorLines(app.session), SAVED.split("\r\n"));
  });
});
