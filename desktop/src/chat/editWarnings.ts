// What a reply's card warns about before Apply: an edit of a file whose content the model was never
// given (its "whole file" is a guess), and an edit that leaves parts out. Neither changes what is
// sent to the model. No React here.
import type { FileEdit } from "../agent";
import { findOmission, lineCount, type Omission } from "../agent/omissions";
import { MAX_ATTACHED_FILES, TOO_MANY_FILES, samePathKey } from "./attachments";
import type { ChatMessage, EditPreview } from "./chatTranscript";
import { filesReadByModel, readAsItIs } from "./looks";

export function unseenText(lines: number): string {
  return `The model has not seen this file; this edit replaces all ${lines} lines.`;
}

export function omissionText({ line, text, removed }: Omission): string {
  const lines = removed === 1 ? "1 line" : `${removed} lines`;
  return `This edit looks incomplete: line ${line} reads "${text}". Applying it would remove ${lines}.`;
}

/**
 * The files, by samePathKey, whose content the model was given in this folder: attached to a
 * message, or written by an edit block of a reply. `transcript` is what was sent: the history and
 * the turn's own message. Another folder's files of the same name are other files.
 */
export function seenFiles(transcript: readonly ChatMessage[], projectRoot: string): Set<string> {
  const seen = new Set<string>();
  for (const entry of transcript) {
    if (entry.projectRoot !== projectRoot) continue;
    for (const file of entry.attachments ?? []) seen.add(samePathKey(file.path));
    for (const edit of entry.edits ?? []) seen.add(samePathKey(edit.path));
  }
  return seen;
}

/**
 * The line count of the file an edit replaces, when the turn read it and the model has not seen
 * it; undefined otherwise. A file that does not exist, could not be read or is empty has nothing
 * to lose to a guess.
 */
export function unseenLineCount(edit: FileEdit, seen: ReadonlySet<string>): number | undefined {
  const current = edit.previousContent;
  if (edit.readFailure !== undefined || current === undefined || current === "") return undefined;
  if (seen.has(samePathKey(edit.path))) return undefined;
  return lineCount(current);
}

/**
 * The reply's entry with each edit's warnings on its preview. `transcript` holds what the turn
 * sent (see seenFiles). An earlier block of the same reply counts as written for a later one.
 */
export function withEditWarnings(
  entry: ChatMessage,
  transcript: readonly ChatMessage[],
  projectRoot: string,
): ChatMessage {
  const { edits, previews } = entry;
  if (!edits || !previews) return entry;
  const seen = seenFiles(transcript, projectRoot);
  // A file the model read whole, in this turn or before, counts while the disk holds what it read.
  const read = filesReadByModel([...transcript, entry], projectRoot);
  const marked = previews.map((preview, index) => {
    const edit = edits[index];
    if (!edit) return preview;
    const next: EditPreview = { ...preview };
    const unseen = readAsItIs(read, edit.path, edit.previousContent) ? undefined : unseenLineCount(edit, seen);
    if (unseen !== undefined) next.unseenLines = unseen;
    if (edit.readFailure === undefined && edit.previousContent !== undefined) {
      const omission = findOmission(edit.path, edit.previousContent, edit.content);
      if (omission !== undefined) next.omission = omission;
    }
    seen.add(samePathKey(edit.path));
    return next;
  });
  return { ...entry, previews: marked };
}

/** Whether any edit of the card would leave parts out: Apply then asks for a second press. */
export function looksIncomplete(previews: readonly EditPreview[]): boolean {
  return previews.some((preview) => preview.omission !== undefined);
}

/** The files the model has not seen, each once, in the card's order. */
export function unseenPaths(previews: readonly EditPreview[]): string[] {
  const paths = previews.filter((preview) => preview.unseenLines !== undefined).map((p) => samePathKey(p.path));
  return [...new Set(paths)];
}

/** A reply's instruction sent again with the files its card marked as unseen attached. */
export interface AskAgain {
  text: string;
  paths: string[];
}

/**
 * For the reply at `index`: the user entry it answered (the last one before it) and its card's
 * unseen files; undefined when there are none or no user entry precedes it.
 */
export function askAgainRequest(transcript: readonly ChatMessage[], index: number): AskAgain | undefined {
  const reply = transcript[index];
  if (reply?.role !== "assistant" || !reply.previews) return undefined;
  const paths = unseenPaths(reply.previews);
  if (paths.length === 0) return undefined;
  for (let at = index - 1; at >= 0; at--) {
    const entry = transcript[at];
    if (entry.role === "user") return { text: entry.content, paths };
  }
  return undefined;
}

/** Why a request to ask again cannot be sent as it is; undefined when it can. */
export function askAgainRefusal(request: AskAgain): string | undefined {
  return request.paths.length > MAX_ATTACHED_FILES ? TOO_MANY_FILES : undefined;
}
