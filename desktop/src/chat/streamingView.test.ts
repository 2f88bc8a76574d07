import { describe, expect, it } from "vitest";
import { streamingView, unfinishedText, writingText } from "./streamingView";

const F = "```";

describe("streamingView", () => {
  it.each([
    ["plain text", "Hello there", "Hello there", []],
    ["the start of an opening, held back", `Look:\n${F}ed`, "Look:\n", []],
    ["a header still being written", `Look:\n${F}edit:src/ap`, "Look:\n", [["src/ap", 0, true]]],
    ["an open block's lines, the last one once it has a character", `${F}edit:a.ts\n1\n2\n3`, "", [["a.ts", 3, true]]],
    [
      "a closed block, then text, then an open one",
      `A\n${F}edit:a.ts\nx\ny\n${F}\nB\n${F}edit:b.ts\n`,
      "A\n\nB\n",
      [
        ["a.ts", 2, false],
        ["b.ts", 0, true],
      ],
    ],
    ["a fence inside a sample the block opened", `${F}edit:R.md\n# T\n${F}sh\nls\n`, "", [["R.md", 3, true]]],
  ])("%s", (_name, reply, text, blocks) => {
    const view = streamingView(reply);
    expect(view.text).toBe(text);
    expect(view.blocks.map((block) => [block.path, block.lines, block.open])).toEqual(blocks);
  });

  it("words a block being written", () => {
    expect(writingText({ path: "src/app.ts", lines: 1200, open: true })).toBe("Writing src/app.ts… 1,200 lines");
    expect(writingText({ path: "a", lines: 1, open: true })).toBe("Writing a… 1 line");
  });

  it("keeps of an unfinished reply its text without closed or open blocks", () => {
    expect(unfinishedText(`Plan:\n${F}edit:a\nx\n${F}\nNext:\n${F}edit:b\nhal`)).toBe("Plan:\n\nNext:");
    expect(unfinishedText("Only text ")).toBe("Only text ");
  });
});
