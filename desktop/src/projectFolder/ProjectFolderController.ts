// The project folder the chat and editor work in: remembered on this device between runs, and
// chosen with the system's folder dialog.
import { failureText, pageCore, type CoreBridge, type FolderDialogOptions } from "../bridge";
import { Listeners } from "../listeners";

export const PROJECT_FOLDER_KEY = "quillon.projectFolder";

export interface ProjectFolderState {
  folder: string | null;
  /** The folder dialog is open. */
  picking: boolean;
  /** Message of the last failed attempt to open the dialog. */
  error: string | null;
}

/** The stored choice (plain text, not JSON); null when there is none or it cannot be read. */
export function loadProjectFolder(storage: Storage): string | null {
  try {
    const folder = storage.getItem(PROJECT_FOLDER_KEY);
    return folder === "" ? null : folder;
  } catch {
    return null;
  }
}

export function saveProjectFolder(storage: Storage, folder: string): void {
  storage.setItem(PROJECT_FOLDER_KEY, folder);
}

export class ProjectFolderController {
  private state: ProjectFolderState = { folder: null, picking: false, error: null };
  private readonly listeners = new Listeners();
  private readonly storage: Storage;
  /** The system's folder dialog; the page's core when none is given. */
  private readonly core: Pick<CoreBridge, "openDialog">;

  private readonly confirmChange: () => Promise<boolean>;

  /**
   * Takes the stored choice at once; the store is not read again during the run. `confirmChange`
   * is asked once another folder has been picked and before it is stored; false keeps the folder.
   */
  constructor(
    env: { storage: Storage; core?: Pick<CoreBridge, "openDialog"> },
    options: { confirmChange?: () => Promise<boolean> } = {},
  ) {
    this.storage = env.storage;
    this.core = env.core ?? pageCore;
    this.confirmChange = options.confirmChange ?? (() => Promise.resolve(true));
    this.state = { ...this.state, folder: loadProjectFolder(this.storage) };
  }

  // Both are bound, so React's useSyncExternalStore can take them as they are.
  readonly subscribe = this.listeners.subscribe;

  /** The current state; a new object after every change, the same one in between. */
  getSnapshot = (): ProjectFolderState => this.state;

  /** Lets the user choose a folder. Failures land in `error`; cancelling changes nothing. */
  async pickFolder(): Promise<void> {
    this.update({ picking: true, error: null });
    try {
      const answer = await this.core.openDialog(this.dialogOptions());
      const chosen = Array.isArray(answer) ? answer[0] : answer;
      // The path is kept exactly as the dialog gave it, even when it is the same folder again.
      if (typeof chosen === "string" && chosen !== "") {
        // The same folder again drops nothing the panels hold, so it is not asked about.
        if (chosen !== this.state.folder && !(await this.confirmChange())) return;
        saveProjectFolder(this.storage, chosen);
        this.update({ folder: chosen });
      }
    } catch (failure) {
      this.update({ error: failureText(failure) ?? "Could not open folder picker" });
    } finally {
      this.update({ picking: false });
    }
  }

  /**
   * Makes `folder`, one chosen in an earlier run (a kept conversation's), the project folder,
   * asking first as a pick does. True once it is the project folder.
   */
  async openFolder(folder: string): Promise<boolean> {
    if (folder === "") return false;
    if (folder === this.state.folder) return true;
    if (!(await this.confirmChange())) return false;
    saveProjectFolder(this.storage, folder);
    this.update({ folder, error: null });
    return true;
  }

  private dialogOptions(): FolderDialogOptions {
    const options: FolderDialogOptions = {
      directory: true,
      multiple: false,
      title: "Choose project folder",
    };
    if (this.state.folder !== null) options.defaultPath = this.state.folder;
    return options;
  }

  private update(change: Partial<ProjectFolderState>): void {
    this.state = { ...this.state, ...change };
    this.listeners.notify();
  }
}
