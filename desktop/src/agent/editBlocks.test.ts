import { describe, expect, it } from "vitest";
import { extractEdits, trimWhiteSpace } from "./editBlocks";

const F = "```";

describe("extractEdits", () => {
  it.each([
    ["a reply without blocks, whole and untrimmed", "  Just talk.\n\n", "  Just talk.\n\n", []],
    ["an empty reply", "", "", []],
    ["a single block and nothing else", `${F}edit:a.txt\nhello\n${F}`, "", [["a.txt", "hello"]]],
    [
      "a header with blanks and a carriage return",
      `${F}edit:  src/a.ts \t\r\nx\n${F}`,
      "",
      [["src/a.ts", "x"]],
    ],
    [
      "a header with NEL, no-break space and BOM",
      `${F}edit:\u00a0\ufeffa.ts\u0085\u3000\nx${F}`,
      "",
      [["a.ts", "x"]],
    ],
    ["a body ending in two line feeds, which keeps one", `${F}edit:a\nx\n\n${F}`, "", [["a", "x\n"]]],
    ["an empty body", `${F}edit:a\n${F}`, "", [["a", ""]]],
    ["a body of one line feed", `${F}edit:a\n\n${F}`, "", [["a", ""]]],
    ["a body ending in CR LF, which loses both", `${F}edit:a\nx\r\ny\r\n${F}`, "", [["a", "x\r\ny"]]],
    ["a body ending in two CR LFs, which keeps one", `${F}edit:a\nx\r\n\r\n${F}`, "", [["a", "x\r\n"]]],
    ["a body of one CR LF", `${F}edit:a\n\r\n${F}`, "", [["a", ""]]],
    ["a fence and edit: right before a line feed", `See ${F}edit:\nx\n${F}`, `See ${F}edit:\nx\n${F}`, []],
    ["a header written with a capital E", `${F}Edit:a\nx\n${F}`, `${F}Edit:a\nx\n${F}`, []],
    ["an opening without a closing fence", `Text ${F}edit:a\nno end`, `Text ${F}edit:a\nno end`, []],
    ["an opening without any line feed", `Text ${F}edit:a`, `Text ${F}edit:a`, []],
    [
      // Its sample is closed but the block is not, so the block ends at the first fence.
      "a body cut at a fence inside it",
      `${F}edit:README.md\n# T\n${F}sh\nls\n${F}\nafter`,
      "sh\nls\n```\nafter",
      [["README.md", "# T"]],
    ],
    [
      "two blocks for the same path, in order",
      `${F}edit:a\none\n${F}${F}edit:a\ntwo\n${F}`,
      "",
      [
        ["a", "one"],
        ["a", "two"],
      ],
    ],
    [
      "text around a block, keeping the line ends that stood around it",
      `Intro.\n\n${F}edit:a\nx\n${F}\n\nOutro.\n`,
      "Intro.\n\n\n\nOutro.",
      [["a", "x"]],
    ],
    [
      "an opening in the middle of a line and a closing fence mid-line",
      `Here:${F}edit:a\nx${F}done`,
      "Here:done",
      [["a", "x"]],
    ],
    ["a headerless opening before a real block", `${F}edit:\n${F}edit:b\ny\n${F}`, `${F}edit:`, [["b", "y"]]],
    [
      "the search resuming after a closing fence",
      `${F}edit:a\nx${F}edit:b\ny\n${F}`,
      `edit:b\ny\n${F}`,
      [["a", "x"]],
    ],
    ["four backticks before edit:", `${F}\`edit:a\nx\n${F}`, "`", [["a", "x"]]],
    ["a header that holds a fence", `${F}edit:a${F}b\nx${F}`, "", [[`a${F}b`, "x"]]],
    // Fenced samples inside a body.
    [
      "a Markdown file with a closed sample",
      `Updated.\n\n${F}edit:README.md\n# T\n\n${F}sh\nls -l\n${F}\n\nafter\n${F}\n\nBye.`,
      "Updated.\n\n\n\nBye.",
      [["README.md", `# T\n\n${F}sh\nls -l\n${F}\n\nafter`]],
    ],
    [
      "several samples, an info string with blanks and a closing fence with a carriage return",
      `${F}edit:a.md\n${F}js title="x"\nf()\n${F}\r\nmid\n${F}py\ng()\n${F}\n${F}`,
      "",
      [["a.md", `${F}js title="x"\nf()\n${F}\r\nmid\n${F}py\ng()\n${F}`]],
    ],
    [
      "a sample whose body holds a fence that is not a bare line",
      `${F}edit:a.md\n${F}md\nuse ${F} inline, or ${F}x\n${F}\n${F}Done.`,
      "Done.",
      [["a.md", `${F}md\nuse ${F} inline, or ${F}x\n${F}`]],
    ],
    [
      "a block after a block with samples",
      `${F}edit:a.md\n${F}c\nint x;\n${F}\n${F}\nand\n${F}edit:b.txt\nb\n${F}`,
      "and",
      [
        ["a.md", `${F}c\nint x;\n${F}`],
        ["b.txt", "b"],
      ],
    ],
    [
      "a document that shows the edit format itself",
      `${F}edit:docs/format.md\nWrite:\n${F}edit:path\ncontent\n${F}\n${F}`,
      "",
      [["docs/format.md", `Write:\n${F}edit:path\ncontent\n${F}`]],
    ],
    [
      "a sample that is never closed, which falls back to the first fence",
      `${F}edit:a.md\n# T\n${F}js\nf()\nno end`,
      `js\nf()\nno end`,
      [["a.md", "# T"]],
    ],
    [
      "a closing fence with text after it at the start of a line, which still closes",
      `${F}edit:a\nx\n${F}Done.`,
      "Done.",
      [["a", "x"]],
    ],
    [
      "a closing fence with text after it, then a sample in the prose",
      `${F}edit:a\nx\n${F}Done. Usage:\n${F}sh\nrun\n${F}\n`,
      `Done. Usage:\n${F}sh\nrun\n${F}`,
      [["a", "x"]],
    ],
    [
      "a block left open before the next one, as before",
      `${F}edit:a\none\n${F}edit:b\ntwo\n${F}`,
      `edit:b\ntwo\n${F}`,
      [["a", "one"]],
    ],
  ])("handles %s", (_name, reply, content, edits) => {
    const result = extractEdits(reply);
    expect(result.content).toBe(content);
    expect(result.edits.map((edit) => [edit.path, edit.content])).toEqual(edits);
    for (const edit of result.edits) expect(edit).not.toHaveProperty("previousContent");
  });

  it("removes the first occurrence of a block's text, wherever it stands", () => {
    const block = `${F}edit:a\nx\n${F}`;
    // The same text in the prose before the real block is what gets removed.
    const reply = `Quote: ${F}edit:a\nx\n${F} then ${block} end`;
    const result = extractEdits(reply);
    expect(result.edits.map((edit) => edit.path)).toEqual(["a", "a"]);
    expect(result.content).toBe("Quote:  then  end");
  });

  it.each([
    ["cut inside a sample: the sample's fence is not the block's", `${F}edit:R.md\n# R\n${F}sh\nmake`, []],
    ["cut before any fence", `${F}edit:a\nhalf of i`, []],
    ["samples that pair, closed after them", `${F}edit:R.md\n${F}sh\nx\n${F}\n${F}\nafter`, [["R.md", `${F}sh\nx\n${F}`]]],
    ["a closed block, then one cut", `${F}edit:a\nx\n${F}\n${F}edit:b\ny`, [["a", "x"]]],
  ])("in a reply cut at the token cap, offers only blocks the samples rule closes: %s", (_name, reply, edits) => {
    const result = extractEdits(reply, { cutOff: true });
    expect(result.edits.map((edit) => [edit.path, edit.content])).toEqual(edits);
    if (edits.length === 0) expect(result.content).toBe(reply);
  });
});

describe("trimWhiteSpace", () => {
  it("removes the Unicode white space and U+FEFF at both ends only", () => {
    const space = " \t\n\r\u000b\u000c\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\ufeff";
    expect(trimWhiteSpace(`${space}a ${space} b${space}`)).toBe(`a ${space} b`);
    expect(trimWhiteSpace(space)).toBe("");
    expect(trimWhiteSpace("\u200bx\u200b")).toBe("\u200bx\u200b");
  });
});
