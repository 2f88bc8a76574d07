// Writing a reply's edits, and taking the writes back. Each write keeps what the file held just
// before it, so Undo can put it back, and what it wrote, so Undo can tell a file that was changed
// afterwards (by hand, by the editor, by another Apply) and leave it alone. No React here.
import { applyEdit, type FileEdit } from "../agent";
import { isFileNotFound } from "../agent/readFailure";
import { failureText } from "../bridge/errors";
import type { ProjectFiles } from "../bridge/project";

/** What a file held before a write. */
export type Before =
  | { kind: "content"; content: string }
  | { kind: "absent" }
  /** It could not be read (too large, not UTF-8): there is nothing to put back. */
  | { kind: "unreadable" };

export interface WrittenFile {
  path: string;
  before: Before;
  after: string;
}

/** The writes of one entry, in the order made, with the folder they went to. */
export interface WriteRecord {
  root: string;
  files: WrittenFile[];
}

export interface ApplyOutcome {
  /** The writes that were made, in order. */
  written: WrittenFile[];
  /** The failure that stopped the writes; absent when every edit was written. */
  failure?: unknown;
}

/** Told of each file as soon as it was written or put back, so an editor showing it can follow. */
export type FileChanged = (path: string) => void;

/**
 * Writes the edits in order, each after the one before has finished, reading each file just
 * before its write. Stops at the first failed write; the writes before it stay, and are given.
 */
export async function applyEdits(
  files: ProjectFiles,
  root: string,
  edits: readonly FileEdit[],
  changed: FileChanged = () => {},
): Promise<ApplyOutcome> {
  const written: WrittenFile[] = [];
  for (const edit of edits) {
    const before = await readBefore(files, root, edit.path);
    try {
      await applyEdit(files, root, edit);
    } catch (failure) {
      return { written, failure };
    }
    written.push({ path: edit.path, before, after: edit.content });
    changed(edit.path);
  }
  return { written };
}

async function readBefore(files: ProjectFiles, root: string, path: string): Promise<Before> {
  try {
    return { kind: "content", content: await files.readProjectFile(root, path) };
  } catch (failure) {
    return isFileNotFound(failure) ? { kind: "absent" } : { kind: "unreadable" };
  }
}

/**
 * The file as it is now: its text, or null when it does not exist. Any other failure, a folder
 * that is gone included, is thrown: the file may well be there.
 */
async function readNow(files: ProjectFiles, root: string, path: string): Promise<string | null> {
  try {
    return await files.readProjectFile(root, path);
  } catch (failure) {
    if (isFileNotFound(failure)) return null;
    throw failure;
  }
}

export interface UndoOutcome {
  /** Paths put back, in the order they were written, each once. */
  restored: string[];
  /** The writes not taken back, in the order made; Undo can be tried on them again. */
  left: WrittenFile[];
  /** Why each of `left` was not taken back, one sentence each, in the order tried. */
  problems: string[];
}

export function changedSinceApplied(path: string): string {
  return `${path} changed since it was applied; not undone.`;
}

export function unreadableBeforeApply(path: string): string {
  return `${path} could not be read before it was applied, so it cannot be undone.`;
}

export function couldNotUndo(path: string, reason: string | undefined): string {
  return reason === undefined ? `Could not undo ${path}.` : `Could not undo ${path}: ${reason}`;
}

/**
 * Takes the writes back, the last one first, in the folder they went to: puts back what a file
 * held, or removes a file that the write created. A file that no longer holds what was written is
 * left as it is, so a later change is never lost; the other files are still taken back.
 */
export async function undoWrites(
  files: ProjectFiles,
  record: WriteRecord,
  changed: FileChanged = () => {},
): Promise<UndoOutcome> {
  const { root } = record;
  const left: WrittenFile[] = [];
  const restored = new Set<WrittenFile>();
  const problems: string[] = [];
  for (const file of [...record.files].reverse()) {
    if (file.before.kind === "unreadable") {
      left.push(file);
      problems.push(unreadableBeforeApply(file.path));
      continue;
    }
    try {
      const now = await readNow(files, root, file.path);
      // A created file that is gone already is as it was before.
      if (now === null && file.before.kind === "absent") {
        restored.add(file);
        continue;
      }
      if (now !== file.after) {
        left.push(file);
        problems.push(changedSinceApplied(file.path));
        continue;
      }
      if (file.before.kind === "absent") await files.removeProjectFile(root, file.path);
      else await files.writeProjectFile(root, file.path, file.before.content);
      restored.add(file);
      changed(file.path);
    } catch (failure) {
      left.push(file);
      problems.push(couldNotUndo(file.path, failureText(failure)));
    }
  }
  const inOrder = record.files.filter((file) => restored.has(file)).map((file) => file.path);
  return { restored: [...new Set(inOrder)], left: left.reverse(), problems };
}

/** What the card says after an Undo: the files put back, and those left as they were. */
export function undoSummary(outcome: Pick<UndoOutcome, "restored" | "left">): string {
  const leftPaths = [...new Set(outcome.left.map((file) => file.path))];
  const parts: string[] = [];
  if (outcome.restored.length > 0) parts.push(`Restored ${outcome.restored.join(", ")}`);
  if (leftPaths.length > 0) {
    const them = leftPaths.length === 1 ? "it was" : "they were";
    parts.push(`${parts.length > 0 ? "left" : "Left"} as ${them}: ${leftPaths.join(", ")}`);
  }
  return `${parts.join("; ")}.`;
}
