// Which language colours a file, chosen by its name. Each language's parser is a chunk of its own,
// fetched the first time a file of that language is shown, so start-up pays for none of them.
import { LanguageDescription, LanguageSupport, StreamLanguage } from "@codemirror/language";

const javascriptFlavour = (config: { jsx?: boolean; typescript?: boolean }) => () =>
  import("@codemirror/lang-javascript").then(({ javascript }) => javascript(config));

const LANGUAGES: readonly LanguageDescription[] = [
  LanguageDescription.of({ name: "JavaScript", extensions: ["js", "mjs", "cjs"], load: javascriptFlavour({}) }),
  LanguageDescription.of({ name: "JSX", extensions: ["jsx"], load: javascriptFlavour({ jsx: true }) }),
  LanguageDescription.of({
    name: "TypeScript",
    extensions: ["ts", "mts", "cts"],
    load: javascriptFlavour({ typescript: true }),
  }),
  LanguageDescription.of({ name: "TSX", extensions: ["tsx"], load: javascriptFlavour({ jsx: true, typescript: true }) }),
  LanguageDescription.of({
    name: "Python",
    extensions: ["py", "pyw", "pyi"],
    load: () => import("@codemirror/lang-python").then(({ python }) => python()),
  }),
  LanguageDescription.of({
    name: "C/C++",
    extensions: ["c", "h", "cc", "cpp", "cxx", "c++", "hh", "hpp", "hxx", "h++", "inl", "ipp"],
    load: () => import("@codemirror/lang-cpp").then(({ cpp }) => cpp()),
  }),
  LanguageDescription.of({
    name: "Rust",
    extensions: ["rs"],
    load: () => import("@codemirror/lang-rust").then(({ rust }) => rust()),
  }),
  LanguageDescription.of({
    name: "Go",
    extensions: ["go"],
    load: () => import("@codemirror/lang-go").then(({ go }) => go()),
  }),
  LanguageDescription.of({
    name: "Java",
    extensions: ["java"],
    load: () => import("@codemirror/lang-java").then(({ java }) => java()),
  }),
  LanguageDescription.of({
    name: "JSON",
    extensions: ["json", "jsonc", "json5", "map", "webmanifest"],
    filename: /^\.(babelrc|eslintrc|prettierrc)$/,
    load: () => import("@codemirror/lang-json").then(({ json }) => json()),
  }),
  LanguageDescription.of({
    name: "Markdown",
    extensions: ["md", "markdown", "mkd", "mdx"],
    load: () => import("@codemirror/lang-markdown").then(({ markdown }) => markdown()),
  }),
  LanguageDescription.of({
    name: "HTML",
    extensions: ["html", "htm", "xhtml"],
    load: () => import("@codemirror/lang-html").then(({ html }) => html()),
  }),
  LanguageDescription.of({
    name: "CSS",
    extensions: ["css"],
    load: () => import("@codemirror/lang-css").then(({ css }) => css()),
  }),
  LanguageDescription.of({
    name: "YAML",
    extensions: ["yaml", "yml"],
    load: () => import("@codemirror/lang-yaml").then(({ yaml }) => yaml()),
  }),
  LanguageDescription.of({
    name: "SQL",
    extensions: ["sql"],
    load: () => import("@codemirror/lang-sql").then(({ sql }) => sql()),
  }),
  LanguageDescription.of({
    name: "XML",
    extensions: ["xml", "svg", "xsd", "xsl", "xslt", "plist", "csproj", "xaml"],
    load: () => import("@codemirror/lang-xml").then(({ xml }) => xml()),
  }),
  LanguageDescription.of({
    name: "Shell",
    extensions: ["sh", "bash", "zsh", "ksh"],
    filename: /^(\.(bashrc|bash_profile|bash_logout|profile|zshrc|zprofile|zshenv)|PKGBUILD)$/,
    load: () =>
      import("@codemirror/legacy-modes/mode/shell").then(
        ({ shell }) => new LanguageSupport(StreamLanguage.define(shell)),
      ),
  }),
  LanguageDescription.of({
    name: "TOML",
    extensions: ["toml"],
    filename: /^(Cargo\.lock|Pipfile|poetry\.lock)$/,
    load: () =>
      import("@codemirror/legacy-modes/mode/toml").then(({ toml }) => new LanguageSupport(StreamLanguage.define(toml))),
  }),
];

/** The language of a project-relative path, or null for plain text. */
export function languageFor(path: string): LanguageDescription | null {
  // Extensions match whatever their case: "README.MD" is Markdown too.
  const name = path.slice(path.lastIndexOf("/") + 1).replace(/\.[^.]+$/, (extension) => extension.toLowerCase());
  return LanguageDescription.matchFilename(LANGUAGES, name);
}

/**
 * The language's support as soon as it is at hand: at once when it was loaded before, else once
 * its chunk has arrived. Null for plain text, and for a chunk that failed to load (the text is
 * shown without colours rather than not at all).
 */
export async function loadLanguage(description: LanguageDescription): Promise<LanguageSupport | null> {
  try {
    return description.support ?? (await description.load());
  } catch {
    return null;
  }
}
