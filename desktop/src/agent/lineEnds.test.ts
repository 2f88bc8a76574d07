import { describe, expect, it } from "vitest";
import { extractEdits } from "./editBlocks";
import { contentToWrite } from "./lineEnds";

const F = "```";

describe("what Apply writes over a file, from a block's body", () => {
  // `file` undefined: the file does not exist (or could not be read).
  it.each<{ name: string; file: string | undefined; body: string; written: string }>([
    { name: "an LF file, the content without a final line end", file: "a\nb\n", body: "a\nc\n", written: "a\nc\n" },
    { name: "a CR LF file, a CR LF reply", file: "a\r\nb\r\n", body: "a\r\nc\r\n", written: "a\r\nc\r\n" },
    { name: "a CR LF file, an LF reply: the file's line ends", file: "a\r\nb\r\n", body: "a\nc\n", written: "a\r\nc\r\n" },
    { name: "a CR LF file, a reply mixing both", file: "a\r\nb\r\n", body: "a\r\nb\nc\n", written: "a\r\nb\r\nc\r\n" },
    { name: "a CR LF file without a final line end", file: "a\r\nb", body: "a\nc\n", written: "a\r\nc" },
    { name: "a CR LF file, an empty line kept", file: "a\r\n\r\nb\r\n", body: "a\n\nc\n", written: "a\r\n\r\nc\r\n" },
    { name: "a file mixing CR LF and LF keeps the reply's", file: "a\r\nb\n", body: "a\nc\n", written: "a\nc\n" },
    { name: "a file with a CR alone keeps the reply's", file: "a\rb\r\n", body: "a\nc\n", written: "a\nc\r\n" },
    { name: "a file without line ends keeps the reply's", file: "a", body: "a\nc\n", written: "a\nc" },
    { name: "a file without a final line end keeps none", file: "a\nb", body: "a\nc\n", written: "a\nc" },
    { name: "a new file, as the body gives it", file: undefined, body: "a\nc\n", written: "a\nc" },
    { name: "a new file from a CR LF reply: no stray CR", file: undefined, body: "a\r\nc\r\n", written: "a\r\nc" },
    { name: "content ending with an LF already", file: "a\nb\n", body: "a\nc\n\n", written: "a\nc\n" },
    { name: "content ending with a CR LF already", file: "a\nb\n", body: "a\r\nc\r\n\r\n", written: "a\r\nc\r\n" },
    { name: "an empty file stays empty", file: "", body: "a\n", written: "a" },
    { name: "an empty content empties the file", file: "a\n", body: "", written: "" },
  ])("$name", ({ file, body, written }) => {
    const [edit] = extractEdits(`${F}edit:f.txt\n${body}${F}`).edits;
    expect(contentToWrite(edit.content, file)).toBe(written);
  });
});
