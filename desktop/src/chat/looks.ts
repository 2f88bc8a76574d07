// What the chat keeps of the model's looks at the project, apart from how the rows draw them: the
// attached files the model may read whatever their name, and the files it read whole, which count
// as seen for an edit's blind-edit mark while they are unchanged on disk. No React here.
import { projectPathKey } from "../agent/projectTools";
import type { LookRound } from "../agent/toolLoop";
import type { ChatMessage } from "./chatTranscript";

/** The files the transcript's user entries attached in this folder, by projectPathKey. */
export function attachedKeys(transcript: readonly ChatMessage[], projectRoot: string): Set<string> {
  const keys = new Set<string>();
  for (const entry of transcript) {
    if (entry.projectRoot !== projectRoot) continue;
    for (const file of entry.attachments ?? []) keys.add(projectPathKey(file.path));
  }
  return keys;
}

/**
 * The files the model read whole in this folder, by projectPathKey, each with the text it was
 * given the last time it read it.
 */
export function filesReadByModel(transcript: readonly ChatMessage[], projectRoot: string): Map<string, string> {
  const read = new Map<string, string>();
  for (const entry of transcript) {
    if (entry.projectRoot !== projectRoot) continue;
    for (const round of entry.rounds ?? []) {
      for (const look of round.looks) {
        if (look.read !== undefined && !look.isError) read.set(projectPathKey(look.read.path), look.read.content);
      }
    }
  }
  return read;
}

/** Whether the model read this file whole and the disk still holds what it read. */
export function readAsItIs(read: ReadonlyMap<string, string>, path: string, current: string | undefined): boolean {
  return current !== undefined && read.get(projectPathKey(path)) === current;
}

/** The rounds an entry keeps, for the rows and the history. */
export function keptRounds(rounds: readonly LookRound[] | undefined): LookRound[] | undefined {
  return rounds === undefined || rounds.length === 0 ? undefined : [...rounds];
}
