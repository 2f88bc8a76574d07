import { EditorView } from "@codemirror/view";
import { undo } from "@codemirror/commands";
import { getChunks } from "@codemirror/merge";
import { afterEach, describe, expect, it } from "vitest";
import { EditorController } from "./EditorController";

const hosts: HTMLElement[] = [];
function host(): HTMLElement {
  const element = document.body.appendChild(document.createElement("div"));
  hosts.push(element);
  return element;
}
const editors: EditorController[] = [];
function newEditor(): EditorController {
  const editor = new EditorController();
  editors.push(editor);
  return editor;
}
// Taken off the page after each test: a language that finishes loading later then updates the
// editor's state alone, not a view whose window the test run has already torn down.
afterEach(() => {
  editors.splice(0).forEach((editor) => editor.detach());
  hosts.splice(0).forEach((element) => element.remove());
});

const viewIn = (element: HTMLElement) => EditorView.findFromDOM(element.querySelector(".cm-editor") as HTMLElement)!;

describe("EditorController", () => {
  it("keeps the text, the history and a review when its widget is taken off the page and drawn again", () => {
    const editor = newEditor();
    editor.load("a.ts", "one\r\ntwo\r\n");
    const first = host();
    editor.attach(first);
    viewIn(first).dispatch({ changes: { from: 0, insert: "// " } });
    editor.showRewrite("// ONE\ntwo\n");
    editor.detach();
    expect(first.querySelector(".cm-editor")).toBeNull();

    const second = host();
    editor.attach(second);
    const view = viewIn(second);
    expect(view.state.doc.toString()).toBe("// ONE\ntwo\n");
    expect(editor.getReviewChunks()).toBe(1);
    expect(getChunks(view.state)?.chunks).toHaveLength(1);
    expect(editor.getText()).toBe("// ONE\r\ntwo\r\n");

    undo(view);
    expect(view.state.doc.toString()).toBe("// one\ntwo\n");
    expect(editor.getReviewChunks()).toBe(0);
    undo(view);
    expect(editor.isDirty()).toBe(false);
    expect(editor.getText()).toBe("one\r\ntwo\r\n");
  });

  it("works without a widget: a rewrite reviewed and rejected while none is shown", () => {
    const editor = newEditor();
    editor.load("notes.txt", "a\nb\n");
    editor.showRewrite("a\nc\n");
    expect(editor.isDirty()).toBe(true);
    expect(editor.getReviewChunks()).toBe(1);
    editor.rejectAll();
    expect(editor.getReviewChunks()).toBe(0);
    expect(editor.isDirty()).toBe(false);
    expect(editor.getText()).toBe("a\nb\n");
  });

  it("counts text typed while a save ran as a change once it is written", () => {
    const editor = newEditor();
    editor.load("notes.txt", "a");
    editor.attach(host());
    const view = viewIn(hosts[0]);
    view.dispatch({ changes: { from: 1, insert: "b" } });
    const saving = editor.snapshot();
    view.dispatch({ changes: { from: 2, insert: "c" } });
    editor.markSaved(saving);
    expect(editor.isDirty()).toBe(true);
    view.dispatch({ changes: { from: 2, to: 3 } });
    expect(editor.isDirty()).toBe(false);
    expect(editor.getText()).toBe("ab");
  });
});
