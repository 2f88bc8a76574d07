// The line ends an edit's content is written with over the file it replaces.
//
// A model writes its blocks with LF, whatever the file uses. Over a file whose lines all end in
// CR LF, an edit written as the model sent it would change every line's end: every line churns in
// version control, and the card shows unchanged lines as removed and added. So the edit takes the
// file's CR LF. A file that mixes line ends, or has none, gives no rule to follow, and a new file
// keeps the reply's bytes.
//
// The final line end is the other half. A model closes a block's body with a line feed that
// separates the content from the fence, and that line feed is not part of the content. A file that
// ended with a line end would then lose it on every Apply, which shows as a change of the last
// line and as "no newline at end of file".

/**
 * What an edit writes over a file whose text is `current`: the content in the file's CR LF line
 * ends when every line end of the file is CR LF (see withFileLineEnds), then with the file's final
 * line end kept (see withFinalLineEnd). `current` is undefined for a file that does not exist or
 * could not be read.
 */
export function contentToWrite(content: string, current: string | undefined): string {
  return withFinalLineEnd(withFileLineEnds(content, current), current);
}

/**
 * The content with each LF not preceded by CR written as CR LF, when `current` has line ends and
 * all of them are CR LF; the content unchanged otherwise.
 */
export function withFileLineEnds(content: string, current: string | undefined): string {
  if (current === undefined || !allLineEndsCrLf(current)) return content;
  return content.replace(/(?<!\r)\n/g, "\r\n");
}

/** At least one line end, and every one of them CR LF: no LF alone, no CR alone. */
function allLineEndsCrLf(text: string): boolean {
  let crLf = 0;
  for (let at = text.indexOf("\r"); at >= 0; at = text.indexOf("\r", at + 1)) {
    if (text.charCodeAt(at + 1) !== 10) return false;
    crLf++;
  }
  if (crLf === 0) return false;
  let lineFeeds = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lineFeeds++;
  return lineFeeds === crLf;
}

/**
 * The content as it stands, with the file's final line end (LF or CR LF) added when the file has
 * one and the content has none. `current` is undefined for a file that does not exist or could not
 * be read: there is no line end to keep. An empty content empties the file and stays empty.
 */
export function withFinalLineEnd(content: string, current: string | undefined): string {
  if (current === undefined || content === "" || content.endsWith("\n")) return content;
  if (current.endsWith("\r\n")) return `${content}\r\n`;
  if (current.endsWith("\n")) return `${content}\n`;
  return content;
}
