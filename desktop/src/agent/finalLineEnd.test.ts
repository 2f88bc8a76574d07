import { describe, expect, it } from "vitest";
import { extractEdits } from "./editBlocks";
import { withFinalLineEnd } from "./finalLineEnd";

const F = "```";

describe("what Apply writes over a file, from a block's body", () => {
  // `file` undefined: the file does not exist (or could not be read).
  it.each<{ name: string; file: string | undefined; body: string; written: string }>([
    { name: "an LF file, the content without a final line end", file: "a\nb\n", body: "a\nc\n", written: "a\nc\n" },
    { name: "a CR LF file, a CR LF reply", file: "a\r\nb\r\n", body: "a\r\nc\r\n", written: "a\r\nc\r\n" },
    { name: "a CR LF file, an LF reply: the file's line end", file: "a\r\nb\r\n", body: "a\nc\n", written: "a\nc\r\n" },
    { name: "a file without a final line end keeps none", file: "a\nb", body: "a\nc\n", written: "a\nc" },
    { name: "a new file, as the body gives it", file: undefined, body: "a\nc\n", written: "a\nc" },
    { name: "a new file from a CR LF reply: no stray CR", file: undefined, body: "a\r\nc\r\n", written: "a\r\nc" },
    { name: "content ending with an LF already", file: "a\nb\n", body: "a\nc\n\n", written: "a\nc\n" },
    { name: "content ending with a CR LF already", file: "a\nb\n", body: "a\r\nc\r\n\r\n", written: "a\r\nc\r\n" },
    { name: "an empty file stays empty", file: "", body: "a\n", written: "a" },
    { name: "an empty content empties the file", file: "a\n", body: "", written: "" },
  ])("$name", ({ file, body, written }) => {
    const [edit] = extractEdits(`${F}edit:f.txt\n${body}${F}`).edits;
    expect(withFinalLineEnd(edit.content, file)).toBe(written);
  });
});
