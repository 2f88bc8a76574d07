// The code editor and its syntax colours are chunks of their own, fetched the first time a file
// opens or a difference card is drawn, so start-up pays nothing for the editor library.
import type { EditorController } from "./EditorController";
import type * as SyntaxKit from "./syntaxKit";
// The colours' style sheet is small and goes with the page's own, so the chunks carry none.
import "./syntax.css";

let editorModule: Promise<typeof import("./EditorController")> | null = null;
let syntaxModule: Promise<typeof SyntaxKit> | null = null;

export async function createEditorController(): Promise<EditorController> {
  editorModule ??= import("./EditorController");
  const { EditorController } = await editorModule.catch((failure: unknown) => {
    editorModule = null; // a later open may try again
    throw failure;
  });
  return new EditorController();
}

export function loadSyntaxKit(): Promise<typeof SyntaxKit> {
  syntaxModule ??= import("./syntaxKit");
  return syntaxModule.catch((failure: unknown) => {
    syntaxModule = null;
    throw failure;
  });
}
