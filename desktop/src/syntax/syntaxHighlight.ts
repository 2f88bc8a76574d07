// Syntax colours as style names, one set for the editor and the chat's difference cards. The
// colours themselves live in syntax.css, drawn from the theme's tokens for each appearance.
import type { LanguageSupport } from "@codemirror/language";
import { highlightCode, tagHighlighter, tags as t } from "@lezer/highlight";

export const syntaxHighlighter = tagHighlighter([
  { tag: t.keyword, class: "tok-keyword" },
  { tag: [t.comment, t.meta, t.processingInstruction], class: "tok-comment" },
  { tag: [t.string, t.regexp, t.character, t.escape, t.special(t.string), t.attributeValue], class: "tok-string" },
  { tag: [t.number, t.bool, t.null, t.atom, t.unit, t.color], class: "tok-number" },
  { tag: [t.typeName, t.className, t.namespace, t.standard(t.typeName)], class: "tok-type" },
  {
    tag: [t.function(t.variableName), t.function(t.propertyName), t.macroName, t.labelName],
    class: "tok-function",
  },
  { tag: [t.propertyName, t.attributeName], class: "tok-property" },
  { tag: [t.tagName, t.angleBracket], class: "tok-tag" },
  { tag: [t.heading], class: "tok-heading" },
  { tag: t.emphasis, class: "tok-emphasis" },
  { tag: t.strong, class: "tok-strong" },
  { tag: [t.link, t.url], class: "tok-link" },
  { tag: t.invalid, class: "tok-invalid" },
]);

/** One line's text in pieces, each with the style names of its colour ("" for none). */
export type HighlightedLine = { text: string; classes: string }[];

/**
 * Colours lines outside an editor: they are parsed together, as one text, so a construct that
 * spans lines (a block comment, a string) keeps its colour on each.
 */
export function highlightLines(lines: readonly string[], support: LanguageSupport): HighlightedLine[] {
  if (lines.length === 0) return [];
  const text = lines.join("\n");
  const tree = support.language.parser.parse(text);
  const result: HighlightedLine[] = [[]];
  highlightCode(
    text,
    tree,
    syntaxHighlighter,
    (piece, classes) => result[result.length - 1].push({ text: piece, classes }),
    () => result.push([]),
  );
  return result;
}
