// The line end an edit's content keeps at the end of the file it replaces.
//
// A model closes a block's body with a line feed that separates the content from the fence, and
// that line feed is not part of the content. A file that ended with a line end would then lose it
// on every Apply, which shows as a change of the last line and as "no newline at end of file".

/**
 * What an edit writes over a file whose text is `current`: the content as it stands, with the
 * file's final line end (LF or CR LF) added when the file has one and the content has none.
 * `current` is undefined for a file that does not exist or could not be read: there is no line
 * end to keep. An empty content empties the file and stays empty.
 */
export function withFinalLineEnd(content: string, current: string | undefined): string {
  if (current === undefined || content === "" || content.endsWith("\n")) return content;
  if (current.endsWith("\r\n")) return `${content}\r\n`;
  if (current.endsWith("\n")) return `${content}\n`;
  return content;
}
