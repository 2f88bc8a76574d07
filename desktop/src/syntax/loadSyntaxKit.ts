// Syntax colours outside the editor are a chunk of their own, fetched the first time a difference
// card is drawn, so start-up pays nothing for the language packs.
import type * as SyntaxKit from "./syntaxKit";
// The colours' style sheet is small and goes with the page's own, so the chunks carry none.
import "./syntax.css";

let syntaxModule: Promise<typeof SyntaxKit> | null = null;

export function loadSyntaxKit(): Promise<typeof SyntaxKit> {
  syntaxModule ??= import("./syntaxKit");
  return syntaxModule.catch((failure: unknown) => {
    syntaxModule = null; // a later card may try again
    throw failure;
  });
}
