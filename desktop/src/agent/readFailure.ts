// How the core says that a file is not there, as opposed to any other failed read.
import { failureText } from "../bridge/errors";

/** The core's prefix for a read whose file could not be found; the OS text follows it. */
const FILE_NOT_FOUND = "File not found: ";
/** The OS text of ENOENT ends so. */
const NO_SUCH_ENTRY = "(os error 2)";

/**
 * True when a read failed because the file itself does not exist (no such file, a folder on the
 * way missing, a link whose target is missing). The same OS error behind another prefix is not
 * about the file: "Invalid project folder: … (os error 2)" means the folder was renamed or
 * unmounted, and Undo would then take a file that Apply created there for gone already.
 */
export function isFileNotFound(failure: unknown): boolean {
  const text = failureText(failure);
  return text !== undefined && text.startsWith(FILE_NOT_FOUND) && text.endsWith(NO_SUCH_ENTRY);
}
