// What a reply row shows while the reply streams in, and what is kept of a reply that did not
// finish. Edit blocks are never shown raw: a block being written shows as its path and a running
// line count; the blocks already closed wait, as their path and size, for the cards that come with
// the whole reply. No React here.
import { extractEdits, openBlockStart, trimWhiteSpace } from "../agent";

export interface StreamingBlock {
  path: string;
  lines: number;
  /** Still being written. */
  open: boolean;
}

export interface StreamingView {
  /** The conversational text so far, blocks taken out. */
  text: string;
  /** Closed blocks in reply order, then the open one, if any. */
  blocks: StreamingBlock[];
}

const OPENING = "```edit:";

export function streamingView(reply: string): StreamingView {
  // Closed by the same rule as a reply cut at the token cap: what the cards will offer.
  const { content, edits } = extractEdits(reply, { cutOff: true });
  const blocks: StreamingBlock[] = edits.map((edit) => ({ path: edit.path, lines: lineCount(edit.content), open: false }));
  const open = openBlockStart(content);
  if (open < 0) return { text: withoutOpeningUnderWay(content), blocks };
  const rest = content.slice(open + OPENING.length);
  const headerEnd = rest.indexOf("\n");
  const path = trimWhiteSpace(headerEnd < 0 ? rest : rest.slice(0, headerEnd));
  blocks.push({ path, lines: headerEnd < 0 ? 0 : lineCount(rest.slice(headerEnd + 1)), open: true });
  return { text: content.slice(0, open), blocks };
}

export function writingText({ path, lines }: StreamingBlock): string {
  return `Writing ${path === "" ? "a file" : path}… ${linesText(lines)}`;
}

export function writtenText({ path, lines }: StreamingBlock): string {
  return `${path} · ${linesText(lines)}`;
}

/**
 * The text kept of a reply that did not finish: its conversational text, without the blocks
 * closed before the end (their cards carry them) and without a block left open.
 */
export function unfinishedText(reply: string): string {
  const { content } = extractEdits(reply, { cutOff: true });
  const open = openBlockStart(content);
  return open < 0 ? content : trimWhiteSpace(content.slice(0, open));
}

function linesText(lines: number): string {
  return lines === 1 ? "1 line" : `${lines.toLocaleString("en-US")} lines`;
}

/** Lines written so far; a last line counts once it has a character. */
function lineCount(body: string): number {
  let count = 0;
  for (let at = body.indexOf("\n"); at >= 0; at = body.indexOf("\n", at + 1)) count++;
  return body === "" || body.endsWith("\n") ? count : count + 1;
}

/** The start of a block's opening that has only partly arrived ("``", "```ed") is not shown. */
function withoutOpeningUnderWay(text: string): string {
  for (let length = Math.min(OPENING.length, text.length); length > 0; length--) {
    if (text.endsWith(OPENING.slice(0, length))) return text.slice(0, -length);
  }
  return text;
}
