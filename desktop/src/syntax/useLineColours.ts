import { useEffect, useState } from "react";
import { loadSyntaxKit } from "./loadSyntaxKit";
import type { HighlightedLine } from "./syntaxHighlight";

/** Colours lines of one file; lines parsed together, so constructs that span lines keep colour. */
export type LineColourer = (lines: readonly string[]) => HighlightedLine[];

/**
 * Colours for lines of a file of this name, once its language has loaded: null before that, and
 * for a name of no known language. Drawn again when it arrives.
 */
export function useLineColours(path: string): LineColourer | null {
  const [colours, setColours] = useState<{ path: string; colour: LineColourer } | null>(null);
  useEffect(() => {
    let wanted = true;
    void loadSyntaxKit()
      .then(async ({ languageFor, loadLanguage, highlightLines }) => {
        const description = languageFor(path);
        const support = description && (await loadLanguage(description));
        if (wanted && support) setColours({ path, colour: (lines) => highlightLines(lines, support) });
      })
      // Lines whose colours could not be loaded stay plain.
      .catch(() => {});
    return () => {
      wanted = false;
    };
  }, [path]);
  return colours?.path === path ? colours.colour : null;
}
