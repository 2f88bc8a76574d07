import type { LanguageSupport } from "@codemirror/language";
import { useEffect, useState } from "react";
import { languageFor, loadLanguage } from "./languages";

/**
 * The language that colours a file of this name, once its chunk is at hand; null before that, and
 * for plain text. Drawn again when it arrives.
 */
export function useLanguage(path: string): LanguageSupport | null {
  const description = languageFor(path);
  const [, setArrived] = useState<LanguageSupport | null>(null);
  useEffect(() => {
    if (description === null || description.support) return;
    let wanted = true;
    void loadLanguage(description).then((support) => {
      if (wanted) setArrived(support);
    });
    return () => {
      wanted = false;
    };
  }, [description]);
  return description?.support ?? null;
}
