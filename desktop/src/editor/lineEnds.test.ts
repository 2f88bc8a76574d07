import { describe, expect, it } from "vitest";
import { detectLineEnds, mixedLineEndsNotice } from "./lineEnds";

describe("detectLineEnds", () => {
  it.each([
    ["no line end at all", "one line", "LF", false],
    ["LF", "a\nb\n", "LF", false],
    ["CR LF, without a final one", "a\r\nb", "CRLF", false],
    ["CR alone", "a\rb\r", "CR", false],
    ["more CR LF than LF", "a\r\nb\r\nc\nd", "CRLF", true],
    ["more LF than CR LF", "a\nb\r\nc\n", "LF", true],
    ["a tie, which LF wins", "a\nb\r\n", "LF", true],
    ["a CR LF split by nothing else", "\r\n\r\n\n\r", "CRLF", true],
  ])("%s", (_name, text, name, mixed) => {
    expect(detectLineEnds(text)).toEqual({ name, mixed });
  });

  it("names the line end Save writes only for a file that mixes them", () => {
    expect(mixedLineEndsNotice({ name: "CRLF", mixed: true })).toBe("Mixed line ends; Save writes CRLF");
    expect(mixedLineEndsNotice({ name: "LF", mixed: false })).toBeNull();
  });
});
