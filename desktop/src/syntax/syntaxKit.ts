// What colouring lines outside the editor takes, as one chunk (see loadSyntaxKit.ts).
export { languageFor, loadLanguage } from "./languages";
export { highlightLines } from "./syntaxHighlight";
