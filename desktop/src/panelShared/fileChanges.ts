// Files that the app itself changed on disk outside the editor (the chat's Apply and Undo), told to
// whoever shows them, so an editor never keeps showing, or saves over, a file it has not seen.
import { Listeners } from "../listeners";

export interface FileChange {
  /** The project folder the file was written in. */
  root: string;
  /** Project-relative, as the writer named it; compare with `samePath`. */
  path: string;
}

export class FileChanges {
  private readonly listeners = new Listeners<[FileChange]>();

  readonly subscribe = this.listeners.subscribe;

  /** A file was written or removed just now. */
  notify(change: FileChange): void {
    this.listeners.notify(change);
  }
}

/** The same project-relative path: empty and "." components do not count, as in the core. */
export function samePath(a: string, b: string): boolean {
  return normalized(a) === normalized(b);
}

function normalized(path: string): string {
  return path
    .split("/")
    .filter((part) => part !== "" && part !== ".")
    .join("/");
}
