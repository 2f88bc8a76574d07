// Splits a model reply into its conversational text and the whole-file edits it proposes.
//
// A block is a fence, "edit:", a header of one or more characters up to the next line feed, that
// line feed, a body, and the closing fence. The search resumes right after each closing fence, so
// blocks never overlap.
//
// A body may hold fenced samples (a Markdown file with a code block): a fence at the start of a
// line followed by an info string (```js) opens a sample, and a bare fence line closes it. The
// block ends at the first fence outside a sample, wherever it stands in the line ("```Done."
// closes). When the samples do not pair up, the block ends at the first fence of all, as a body
// without samples always does.

export interface FileEdit {
  path: string;
  content: string;
  /** The file's content when the turn ended; empty when it could not be read. */
  previousContent?: string;
  /**
   * Why an existing file's content could not be read (too large, not UTF-8, ...), in the core's
   * words; absent when it was read or does not exist. Such a file is not new, even though its
   * previous content is empty.
   */
  readFailure?: string;
  /**
   * The file did not exist when the turn ended: its previous content is empty because there was
   * none, not because the file was empty.
   */
  absent?: true;
}

export interface AgentReply {
  content: string;
  edits: FileEdit[];
}

const FENCE = "```";
const OPENING = `${FENCE}edit:`;

/**
 * `cutOff`: the reply stopped at the token cap. A block there counts only when the samples rule
 * finds its closing fence: the first fence may be one inside a sample the cut left open.
 */
export function extractEdits(reply: string, { cutOff = false }: { cutOff?: boolean } = {}): AgentReply {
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
    const bodyStart = lineEnd + 1;
    const close = closingFenceAfterSamples(reply, bodyStart) ?? (cutOff ? -1 : reply.indexOf(FENCE, bodyStart));
    // Without a fence after this header no later opening can be closed either.
    if (close < 0) break;
    const body = reply.slice(lineEnd + 1, close);
    edits.push({
      path: trimWhiteSpace(reply.slice(headerStart, lineEnd)),
      content: withoutSeparatingLineEnd(body),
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
 * The block's closing fence when the body's samples pair up and a fence outside them follows;
 * undefined otherwise (the caller then falls back to the first fence).
 */
function closingFenceAfterSamples(reply: string, bodyStart: number): number | undefined {
  let inSample = false;
  let from = bodyStart;
  for (;;) {
    const fence = reply.indexOf(FENCE, from);
    if (fence < 0) return undefined;
    const atLineStart = fence === bodyStart || reply[fence - 1] === "\n";
    const lineEnd = reply.indexOf("\n", fence);
    const rest = reply.slice(fence + FENCE.length, lineEnd < 0 ? reply.length : lineEnd);
    if (inSample) {
      if (atLineStart && isBlank(rest)) inSample = false;
      from = fence + FENCE.length;
      continue;
    }
    if (!atLineStart || lineEnd < 0 || !isInfoString(rest)) return fence;
    inSample = true;
    from = lineEnd + 1;
  }
}

/**
 * The body without the one line end that separates it from the closing fence; in a reply written
 * with CR LF that is both characters, or every such edit would end in a stray CR.
 */
function withoutSeparatingLineEnd(body: string): string {
  if (body.endsWith("\r\n")) return body.slice(0, -2);
  if (body.endsWith("\n")) return body.slice(0, -1);
  return body;
}

/** The text after an opening fence that names its sample's language: no backtick in it. */
function isInfoString(rest: string): boolean {
  return !isBlank(rest) && !rest.includes("`");
}

function isBlank(text: string): boolean {
  return /^[ \t\r]*$/.test(text);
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
