import { describe, expect, it } from "vitest";
import { buildAgentPrompt, buildRewriteMessage, REWRITE_SYSTEM_PROMPT } from "./prompt";

const head =
  "You are Quillon, a coding assistant with access to the user's local project.\n\nProject files (partial listing):\n";
const tail =
  "\n\nWhen you need to create or modify a file, include one or more blocks in this exact format:\n\n" +
  "```edit:path/relative/to/file.ext\nfull new file content here\n```\n\n" +
  "Always output the complete file content in edit blocks, not partial diffs.\n" +
  "Keep conversational text outside edit blocks brief and helpful.\n" +
  "If you cannot edit files, explain what the user should do instead.";

describe("buildAgentPrompt", () => {
  it("lists the files, one per line, between the heading and the format", () => {
    expect(buildAgentPrompt(["README.md", "src/a b.ts"])).toBe(`${head}- README.md\n- src/a b.ts${tail}`);
  });

  it("follows the heading with two empty lines when nothing is listed", () => {
    const prompt = buildAgentPrompt([]);
    expect(prompt).toBe(head + tail);
    expect(prompt).toContain("Project files (partial listing):\n\n\nWhen you need");
  });

  it("names the first 80 files in the order given and no others", () => {
    const files = Array.from({ length: 85 }, (_, index) => `f${String(index).padStart(3, "0")}`);
    const prompt = buildAgentPrompt(files);
    expect(prompt).toBe(
      `${head}${files
        .slice(0, 80)
        .map((file) => `- ${file}`)
        .join("\n")}${tail}`,
    );
    expect(prompt).not.toContain("f080");
  });
});

describe("the rewrite request", () => {
  it("has its fixed system prompt with an em dash", () => {
    expect(REWRITE_SYSTEM_PROMPT).toBe(
      "You edit source files for the user. Return ONLY the complete updated file content \u2014 no markdown fences, no explanation.",
    );
  });

  it("is six lines for a one-line file", () => {
    expect(buildRewriteMessage("src/a.c", "x", "rename").split("\n")).toEqual([
      "File: src/a.c",
      "",
      "Current content:",
      "x",
      "",
      "Instruction: rename",
    ]);
  });

  it("carries the current text unchanged and nothing after the instruction", () => {
    expect(buildRewriteMessage("a.md", "```js\n$&\n```\n", " do it ")).toBe(
      "File: a.md\n\nCurrent content:\n```js\n$&\n```\n\n\nInstruction:  do it ",
    );
  });
});
