// The open file's code editor, as the journeys and the bench use it: its editable content, and the
// texts of its lines as drawn (every line of a short file; removed lines under review are not lines).
import { By, Key } from "selenium-webdriver";
import { eventually } from "./app.mjs";
import { find } from "./ui.mjs";

export const byEditor = By.css(".cm-editor.code-editor .cm-content");

export function editorLines(session) {
  return session.executeScript(
    "return [...document.querySelectorAll('.cm-editor.code-editor .cm-content > .cm-line')].map((line) => line.textContent);",
  );
}

/** Waits until the editor shows exactly `text`, line by line. */
export async function waitForEditorText(session, text, message = "the editor's text") {
  const lines = text.split("\n");
  return eventually(async () => JSON.stringify(await editorLines(session)) === JSON.stringify(lines), {
    message: `${message}: ${JSON.stringify(text)}`,
  });
}

/**
 * Presses `key` with the modifiers held, as one chord, on what has the focus. (Two chords in one
 * sendKeys reach WebKit with the second one's modifier lost.)
 */
export async function pressChord(session, modifiers, key) {
  let actions = session.actions({ async: true });
  for (const modifier of modifiers) actions = actions.keyDown(modifier);
  actions = actions.sendKeys(key);
  for (const modifier of [...modifiers].reverse()) actions = actions.keyUp(modifier);
  await actions.perform();
}

/** Types at the end of the text. */
export async function typeAtEnd(session, keys) {
  const editor = await find(session, byEditor);
  await editor.click();
  await pressChord(session, [Key.CONTROL], Key.END);
  await editor.sendKeys(keys);
  return editor;
}
