// Writing a reply's edits, and taking the writes back. Each write keeps what the file held just
// before it, so Undo can put it back, and what it wrote, so Undo can tell a file that was changed
// afterwards (by hand, by the editor, by another Apply) and leave it alone. No React here.
import { applyEdit, type FileEdit } from "../agent";
import { isFileNotFound } from "../agent/readFailure";
import { failureText } from "../bridge/errors";
import type { ProjectFiles } from "../bridge/project";
import { samePathKey } from "./attachments";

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
  /** The user chose not to write over a file that changed since the edits were proposed: nothing was written. */
  declined?: true;
}

/** Told of each file as soon as it was written or put back, so an editor showing it can follow. */
export type FileChanged = (path: string) => void;

export function changedSinceProposed(path: string): string {
  return `${path} changed since this edit was proposed.`;
}

export interface ApplyOptions {
  changed?: FileChanged;
  /**
   * Asked, one file at a time, about each file that no longer holds what its edit's difference was
   * made from (changed, created or removed since); true writes over it. Without it, such files are
   * written without asking.
   */
  confirm?: (path: string) => Promise<boolean>;
  /**
   * The writes of an earlier Apply of the same edits that stopped part way: a file it wrote is
   * expected to hold what it wrote, not what the edit was proposed from.
   */
  earlier?: readonly WrittenFile[];
}

/**
 * Writes the edits in order, each after the one before has finished, reading each file just
 * before its write. Stops at the first failed write; the writes before it stay, and are given.
 *
 * First every file is compared with what its edit was proposed from: a hand fix saved after the
 * difference was shown, or another card applied to the same file, would otherwise be lost without
 * a word. One declined question writes nothing at all.
 */
export async function applyEdits(
  files: ProjectFiles,
  root: string,
  edits: readonly FileEdit[],
  { changed = () => {}, confirm, earlier = [] }: ApplyOptions = {},
): Promise<ApplyOutcome> {
  if (confirm !== undefined) {
    for (const path of await changedSinceProposal(files, root, edits, earlier)) {
      if (!(await confirm(path))) return { written: [], declined: true };
    }
  }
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

/**
 * The paths, each once in edit order, whose file holds something else than what its first edit
 * was proposed from (or, after an earlier Apply of these edits, than what that Apply wrote last).
 * A later edit of the same path is measured against the earlier one, which this Apply writes.
 */
async function changedSinceProposal(
  files: ProjectFiles,
  root: string,
  edits: readonly FileEdit[],
  earlier: readonly WrittenFile[],
): Promise<string[]> {
  const expected = new Map<string, Before | undefined>();
  for (const edit of edits) {
    const key = samePathKey(edit.path);
    if (!expected.has(key)) expected.set(key, proposedFrom(edit));
  }
  for (const write of earlier) expected.set(samePathKey(write.path), { kind: "content", content: write.after });
  const changedPaths: string[] = [];
  const checked = new Set<string>();
  for (const edit of edits) {
    const key = samePathKey(edit.path);
    if (checked.has(key)) continue;
    checked.add(key);
    const before = expected.get(key);
    if (before === undefined) continue;
    if (!sameBefore(before, await readBefore(files, root, edit.path))) changedPaths.push(edit.path);
  }
  return changedPaths;
}

/** What the file held when the turn read it; undefined for an edit that was never read. */
function proposedFrom(edit: FileEdit): Before | undefined {
  if (edit.readFailure !== undefined) return { kind: "unreadable" };
  if (edit.absent) return { kind: "absent" };
  if (edit.previousContent === undefined) return undefined;
  return { kind: "content", content: edit.previousContent };
}

function sameBefore(one: Before, other: Before): boolean {
  if (one.kind === "content" && other.kind === "content") return one.content === other.content;
  return one.kind === other.kind;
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
