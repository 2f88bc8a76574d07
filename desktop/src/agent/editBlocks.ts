// Splits a model reply into its conversational text and the whole-file edits it proposes.
//
// A block is a fence, "edit:", a header of one or more characters up to the next line feed, that
// line feed, and the shortest body that a fence follows. The search resumes right after each
// closing fence, so blocks never overlap and a body never holds a fence.

export interface FileEdit {
  path: string;
  content: string;
  /** The file's content when the turn ended; empty when it could not be read. */
  previousContent?: string;
}

export interface AgentReply {
  content: string;
  edits: FileEdit[];
}

const FENCE = "```";
const OPENING = `${FENCE}edit:`;

export function extractEdits(reply: string): AgentReply {
  const edits: FileEdit[] = [];
  const blocks: string[] = [];
  let from = 0;
  for (;;) {
    const open = reply.indexOf(OPENING, from);
    if (open < 0) break;
    const headerStart = open + OPENING.length;
    const lineEnd = reply.indexOf("\n", headerStart);
    // Without a line feed after it, neither this nor any later opening can start a block.
    if (lineEnd < 0) break;
    if (lineEnd === headerStart) {
      // No header: no block starts here.
      from = open + 1;
      continue;
    }
    const close = reply.indexOf(FENCE, lineEnd + 1);
    // Without a fence after this header no later opening can be closed either.
    if (close < 0) break;
    const body = reply.slice(lineEnd + 1, close);
    edits.push({
      path: trimWhiteSpace(reply.slice(headerStart, lineEnd)),
      content: body.endsWith("\n") ? body.slice(0, -1) : body,
    });
    blocks.push(reply.slice(open, close + FENCE.length));
    from = close + FENCE.length;
  }
  if (edits.length === 0) return { content: reply, edits };
  let content = reply;
  for (const block of blocks) {
    const at = content.indexOf(block);
    if (at >= 0) content = content.slice(0, at) + content.slice(at + block.length);
    content = trimWhiteSpace(content);
  }
  return { content, edits };
}

/**
 * Removes white space at both ends: every character with the Unicode White_Space property
 * (blanks, tabs, line ends, NEL, the space and separator characters) and U+FEFF.
 */
export function trimWhiteSpace(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isWhiteSpace(text.charCodeAt(start))) start++;
  while (end > start && isWhiteSpace(text.charCodeAt(end - 1))) end--;
  return text.slice(start, end);
}

function isWhiteSpace(code: number): boolean {
  return (
    (code >= 0x09 && code <= 0x0d) ||
    code === 0x20 ||
    code === 0x85 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}
