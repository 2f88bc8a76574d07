// Before a save writes, the file on disk is read and compared with the text the editor last read
// from it or wrote to it, so a save never replaces a change it has not seen: another program's, or
// the chat's Apply. No React here.
import { isFileNotFound } from "../agent/readFailure";
import { failureText } from "../bridge/errors";
import type { ProjectFiles } from "../bridge/project";
import type { Questions } from "../panelShared/questions";

/** What the file on disk holds, against what the editor last read from it or wrote to it. */
export type DiskState = "as-seen" | "changed" | "removed";

export const REWRITE_NOT_APPLIED = "The file was changed while the agent worked; its rewrite was not applied.";

export function changedOnDiskText(path: string): string {
  return `${path} changed on disk since it was opened.`;
}

export function removedOnDiskText(path: string): string {
  return `${path} was removed on disk since it was opened.`;
}

export function changedByChatText(path: string): string {
  return `${path} was changed by the chat; Save will ask before overwriting.`;
}

// The core's texts for a file that is there but cannot be read as text: what it holds is unknown,
// so it cannot be taken for the text last seen.
const UNREADABLE = ["File too large (max 512KB)", "stream did not contain valid UTF-8"];

/**
 * Reads the file and compares it with `expected`, exactly, line ends included. Any other failure
 * (the folder gone, no permission) is thrown: the file may well be as it was, and a write would
 * fail the same way.
 */
export async function checkDisk(
  files: Pick<ProjectFiles, "readProjectFile">,
  root: string,
  path: string,
  expected: string,
): Promise<DiskState> {
  try {
    return (await files.readProjectFile(root, path)) === expected ? "as-seen" : "changed";
  } catch (failure) {
    if (isFileNotFound(failure)) return "removed";
    if (UNREADABLE.includes(failureText(failure) ?? "")) return "changed";
    throw failure;
  }
}

export const OVERWRITE = "overwrite";
export const RELOAD = "reload";
export const SAVE_ANYWAY = "save";
export const CANCEL = "cancel";

/** What the user chose for a file that is not as the editor saw it. */
export type DiskAnswer = typeof OVERWRITE | typeof RELOAD | typeof SAVE_ANYWAY | typeof CANCEL;

/** Asks what to do about a file that changed or went since it was opened; Escape cancels. */
export async function askAboutDisk(
  questions: Questions,
  path: string,
  state: Exclude<DiskState, "as-seen">,
): Promise<DiskAnswer> {
  const answer =
    state === "changed"
      ? await questions.ask({
          text: changedOnDiskText(path),
          answers: [
            { id: OVERWRITE, label: "Overwrite" },
            { id: RELOAD, label: "Reload" },
            { id: CANCEL, label: "Cancel", primary: true },
          ],
          cancel: CANCEL,
          focus: CANCEL,
        })
      : await questions.ask({
          text: removedOnDiskText(path),
          answers: [
            { id: SAVE_ANYWAY, label: "Save", primary: true },
            { id: CANCEL, label: "Cancel" },
          ],
          cancel: CANCEL,
        });
  return answer as DiskAnswer;
}
