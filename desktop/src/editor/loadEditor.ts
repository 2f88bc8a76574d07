// The code editor is a chunk of its own, fetched the first time a file opens, so start-up pays
// nothing for the editor library.
import type { EditorController } from "./EditorController";
// The editor colours its text with the same style sheet as the cards.
import "../syntax/syntax.css";

let editorModule: Promise<typeof import("./EditorController")> | null = null;

export async function createEditorController(): Promise<EditorController> {
  editorModule ??= import("./EditorController");
  const { EditorController } = await editorModule.catch((failure: unknown) => {
    editorModule = null; // a later open may try again
    throw failure;
  });
  return new EditorController();
}
