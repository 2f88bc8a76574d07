// The editor splits lines at any line end and joins them with LF. A file keeps its own line end
// through an edit and a save: this finds which one it uses, so the text can be joined with it
// again.

export type LineEndName = "LF" | "CRLF" | "CR";

export const LINE_END_TEXT: Record<LineEndName, string> = { LF: "\n", CRLF: "\r\n", CR: "\r" };

export interface LineEnds {
  /** The line end a save writes: the file's own, or the most common one when it mixes them. */
  name: LineEndName;
  /** The file uses more than one kind of line end. */
  mixed: boolean;
}

/** A file without line ends is written with LF once lines are added. */
export function detectLineEnds(text: string): LineEnds {
  const counts: Record<LineEndName, number> = { LF: 0, CRLF: 0, CR: 0 };
  for (let at = text.indexOf("\r"); at !== -1; at = text.indexOf("\r", at + 1)) {
    if (text.charCodeAt(at + 1) === 10) counts.CRLF++;
    else counts.CR++;
  }
  let lineFeeds = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) lineFeeds++;
  counts.LF = lineFeeds - counts.CRLF;

  const used = (Object.keys(counts) as LineEndName[]).filter((name) => counts[name] > 0);
  // On a tie the order of this list decides: LF, then CR LF, then CR.
  const name = used.reduce<LineEndName>((best, next) => (counts[next] > counts[best] ? next : best), used[0] ?? "LF");
  return { name, mixed: used.length > 1 };
}

export function mixedLineEndsNotice(lineEnds: LineEnds): string | null {
  return lineEnds.mixed ? `Mixed line ends; Save writes ${lineEnds.name}` : null;
}
