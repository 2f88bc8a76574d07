import { describe, expect, it } from "vitest";
import { findOmission, lineCount } from "./omissions";

/** A file of `count` numbered lines, ending with a line feed. */
function lines(count: number, prefix = "line"): string {
  return Array.from({ length: count }, (_, n) => `${prefix} ${n + 1}\n`).join("");
}

describe("lineCount", () => {
  it.each([
    ["", 1],
    ["a", 1],
    ["a\n", 1],
    ["a\nb", 2],
    ["a\nb\n", 2],
    ["\n\n", 2],
    ["a\r\nb\r\n", 2],
  ])("of %j is %i", (text, count) => {
    expect(lineCount(text)).toBe(count);
  });
});

describe("findOmission", () => {
  const current = lines(10);

  it.each([
    ["a // comment that the rest is unchanged", "src/app.ts", "import x;\n// ... rest unchanged\n", 2, "// ... rest unchanged"],
    ["a // comment saying the rest of the file stays", "main.go", "package main\n\n  // rest of the file as before\n", 3, "// rest of the file as before"],
    ["a // comment that is only an ellipsis", "lib.rs", "fn a() {}\n// ...\n", 2, "// ..."],
    ["a # comment about existing code", "app.py", "def run():\n    # existing code here\n", 2, "# existing code here"],
    ["a # comment in YAML", "ci.yml", "jobs:\n  # remaining jobs unchanged\n", 2, "# remaining jobs unchanged"],
    ["a /* */ comment", "style.css", "body {}\n/* existing rules kept */\n", 2, "/* existing rules kept */"],
    ["a /* comment left open", "a.c", "int x;\n/* omitted for brevity\n", 2, "/* omitted for brevity"],
    ["a JSX comment", "App.tsx", "<div>\n  {/* remaining items */}\n</div>\n", 2, "{/* remaining items */}"],
    ["an HTML comment", "index.html", "<body>\n<!-- remaining sections as before -->\n", 2, "<!-- remaining sections as before -->"],
    ["an HTML comment in Markdown", "README.md", "# Title\n<!-- rest of the document -->\n", 2, "<!-- rest of the document -->"],
    ["a -- comment in SQL", "schema.sql", "CREATE TABLE a (id int);\n-- other tables unchanged\n", 2, "-- other tables unchanged"],
    ["a -- comment in Lua", "init.lua", "local a = 1\n-- etc.\n", 2, "-- etc."],
    ["a ; comment in an INI file", "setup.cfg", "[a]\n; keep the other sections the same\n", 2, "; keep the other sections the same"],
    ["a ; comment in Lisp", "init.el", "(setq a 1)\n;; ... truncated\n", 2, ";; ... truncated"],
    ["a bare ...", "notes.txt", "first\n...\nlast\n", 2, "..."],
    ["a bare …, indented", "app.py", "class A:\n    def f(self):\n        …\n", 3, "…"],
    ["a comment in a file of unknown kind", "build.zz", "a\n# same as before\n", 2, "# same as before"],
    ["a capitalised comment", "a.js", "// Existing code UNCHANGED\n", 1, "// Existing code UNCHANGED"],
    ["a comment with CR LF line ends", "a.ts", "x\r\n// ... rest unchanged\r\n", 2, "// ... rest unchanged"],
    ["a keep comment beside words of elision", "a.py", "x = 1\n# keep the rest as is\n", 2, "# keep the rest as is"],
  ])("flags %s", (_name, path, content, line, text) => {
    // None of the file's lines is kept: the edit removes all ten where the line stands.
    expect(findOmission(path, current, content)).toEqual({ line, text, removed: 10 });
  });

  it.each([
    // Lines 1-3 kept, 8 new lines, then the placeholder in place of lines 4-10.
    ["in an edit longer than the file", lines(10), `${lines(3)}${lines(8, "new")}// ... rest of the file unchanged\n`, 12, 7],
    ["in an edit as long as the file", "a\nb\n", "a\n// ...\n", 2, 1],
    ["between kept lines", lines(20), `${lines(5)}// ...\n${lines(20).split("\n").slice(9).join("\n")}`, 6, 4],
  ])("flags a placeholder by the lines it stands in for, %s", (_name, file, content, line, removed) => {
    expect(findOmission("a.ts", file, content)).toMatchObject({ line, removed });
  });

  it("names the first placeholder that stands where lines are removed, with the lines removed there", () => {
    // Lines 1-5, a placeholder for 6-9, lines 10-12, another placeholder for 13-20.
    const edit = `${lines(5)}// ...\nline 10\nline 11\nline 12\n// rest unchanged\n`;
    expect(findOmission("a.ts", lines(20), edit)).toEqual({ line: 6, text: "// ...", removed: 4 });
    const firstInPlace = `// rest of the header unchanged\n${lines(12)}// rest unchanged\n`;
    expect(findOmission("a.ts", lines(20), firstInPlace)).toEqual({ line: 14, text: "// rest unchanged", removed: 8 });
  });

  it.each([
    ["a real ellipsis already in the file", "notes.txt", "intro\n  ...\nend\n", "intro\n...\n"],
    ["JavaScript spread", "a.js", lines(5), "f(...args);\nconst b = [...a];\n  ...rest,\n"],
    ["a Python stub body already present", "stub.py", "class A:\n    def f(self):\n        ...\n\n\nx = 1\n", "class A:\n    def f(self):\n        ...\n"],
    ["a comment already in the file", "a.ts", "// keep sorted\nb\nc\n", "// keep sorted\nb\n"],
    ["a string containing unchanged", "a.ts", lines(5), 'log("rest unchanged");\nconst s = "// unchanged";\n'],
    ["prose in Markdown that is not a comment line", "README.md", lines(5), "# Remaining work\n\nThe rest of it is unchanged, etc.\n"],
    ["a # line in C, which is no comment", "a.c", lines(5), "#define KEEP 1\n"],
    ["a -- line in JavaScript, which is no comment", "a.js", lines(5), "--remaining;\n"],
    ["a trailing comment after code", "a.ts", lines(5), "x(); // rest unchanged\n"],
    ["a comment whose words say nothing of the kind", "a.ts", lines(5), "// Loading the keeper config...\n"],
    ["an ellipsis that is part of prose", "notes.txt", lines(5), "wait... then go\n"],
    ["an empty comment", "a.py", lines(5), "#\n"],
    ["a new doc comment in a shorter edit", "tabs.ts", lines(5), "/** Keeps the count of open tabs. */\nline 1\n"],
    ["a doc comment with words of elision", "lib.rs", lines(5), "/// Keeps the rest unchanged.\nline 1\n"],
    ["a docstring with words of elision", "a.py", lines(5), '"""Rest of the module unchanged."""\nline 1\n'],
    ["a keep comment that describes the code", "client.py", lines(5), "# keep in sync with server.py\nline 1\n"],
    ["a kept comment that describes the code", "a.ts", lines(5), "// kept small on purpose\nline 1\n"],
    ["a placeholder where nothing is removed, lines removed elsewhere", "a.ts", "a\nb\nc\nd\n", "// ... rest unchanged\na\nb\n"],
  ])("does not flag %s", (_name, path, file, content) => {
    expect(findOmission(path, file, content)).toBeUndefined();
  });

  it.each([
    ["a longer new file", "", "a\n// ... rest unchanged\nb\n"],
    ["an edit longer than the file", "a\n", "a\n// ...\nb\n"],
  ])("does not flag %s", (_name, file, content) => {
    expect(findOmission("a.ts", file, content)).toBeUndefined();
  });
});
