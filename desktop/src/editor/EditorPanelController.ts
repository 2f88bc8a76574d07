// The editor panel's runs: the folder's listing, opening (reading) a file, saving it after a check
// of the disk, the agent's rewrite, and following the chat's writes. The open file's text lives in
// its EditorController; the panel draws this snapshot and calls these. No React here.
import { raisedMaxTokens, saveMaxTokens, TokenCapReached, type Agent } from "../agent";
import type { KeyStore } from "../keys";
import { failureText, type ProjectFiles } from "../bridge";
import { ReplyStream } from "../agent/replyStream";
import { Listeners } from "../listeners";
import { REQUEST_STOPPED } from "../providers";
import { samePath, type FileChange } from "../panelShared/fileChanges";
import type { Questions } from "../panelShared/questions";
import { askToSave } from "../panelShared/unsavedChanges";
import { askAboutDisk, changedByChatText, checkDisk, CANCEL, RELOAD, REWRITE_NOT_APPLIED } from "./diskCheck";
import type { EditorController } from "./EditorController";

const EDITOR_LISTING_DEPTH = 5;

export interface EditorPanelState {
  files: string[];
  selected: string | null;
  /** The open file's editor, made when the first file opens. */
  editor: EditorController | null;
  listing: boolean;
  reading: boolean;
  saving: boolean;
  rewriting: boolean;
  /** A streamed rewrite as it arrives; the editor's text changes only once it is whole. */
  preview: ReplyStream | null;
  error: string | null;
  /** The rewrite that ended at the key's cap, while its text is the error line's: a raise may help. */
  cutOffRewrite: { instruction: string; error: string } | null;
  /**
   * The open file's text could not be read: there is nothing of it to edit, and anything typed and
   * saved would replace a file the user never saw. Cleared only by a successful read.
   */
  readFailure: string | null;
}

export interface EditorPanelDependencies {
  agent: Pick<Agent, "requestFileRewrite">;
  files: ProjectFiles;
  /** The key whose cap a rewrite cut off at it may raise; without it, none is offered. */
  keys?: Pick<KeyStore, "getActiveKey" | "updateApiKey">;
  questions: Questions;
  /** Makes the open file's editor (its code loads then). */
  createEditor: () => Promise<EditorController>;
}

export class EditorPanelController {
  private state: EditorPanelState = {
    files: [],
    selected: null,
    editor: null,
    listing: true,
    reading: false,
    saving: false,
    rewriting: false,
    preview: null,
    error: null,
    cutOffRewrite: null,
    readFailure: null,
  };
  private readonly listeners = new Listeners();
  private root = "";
  // Every read, write and rewrite belongs to the file that was open when it started. Opening a
  // file (the same one again included), changing the folder and leaving the panel each start a new
  // generation; an operation that ends in a later generation changes nothing here, so its text
  // never lands in another file's editor or is saved under another file's name.
  private fileGeneration = 0;
  // The same for listings: only the last one started may fill the list.
  private listGeneration = 0;
  // The save and the rewrite under way, if any. Checked and set in the same step as they start, so
  // a second press cannot start a second one. They belong to the requests, not to the open file:
  // opening another file leaves them running and the flags set until they end.
  private saveRun: Promise<boolean> | null = null;
  private rewriteRun: AbortController | null = null;
  private creating: Promise<EditorController> | null = null;

  constructor(private readonly deps: EditorPanelDependencies) {}

  // Both are bound, so React's useSyncExternalStore can take them as they are.
  readonly subscribe = this.listeners.subscribe;

  getSnapshot = (): EditorPanelState => this.state;

  /** The folder worked in; bound, so a search can follow it. */
  readonly getRoot = (): string => this.root;

  /**
   * Works in `root` from now on: the open file closes, so text read from one folder is never saved
   * into another, and the folder is listed. Gives the function that leaves it.
   */
  openFolder(root: string): () => void {
    this.root = root;
    this.fileGeneration++;
    this.state.editor?.load("", "");
    this.update({ selected: null, readFailure: null, reading: false });
    void this.refreshFiles();
    return () => {
      this.fileGeneration++;
      this.listGeneration++;
    };
  }

  /** A rewrite still running when the panel goes away has nobody left to take its answer. */
  dispose(): void {
    this.rewriteRun?.abort();
  }

  async refreshFiles(): Promise<void> {
    const generation = ++this.listGeneration;
    this.update({ listing: true, error: null });
    try {
      const listed = await this.deps.files.listProjectFiles(this.root, EDITOR_LISTING_DEPTH);
      if (generation !== this.listGeneration) return;
      this.update({ files: listed });
    } catch (failure) {
      if (generation !== this.listGeneration) return;
      this.update({ error: failureText(failure) ?? "Could not list files" });
    } finally {
      if (generation === this.listGeneration) this.update({ listing: false });
    }
  }

  /** Reads the file into the editor; whatever the editor held is dropped without asking. */
  async openFile(path: string): Promise<void> {
    const generation = ++this.fileGeneration;
    // A rewrite under way belongs to the file it started for.
    this.update({ selected: path, preview: null, reading: true, error: null });
    try {
      const [content, opened] = await Promise.all([this.deps.files.readProjectFile(this.root, path), this.editor()]);
      if (generation !== this.fileGeneration) return;
      opened.load(path, content);
      this.update({ readFailure: null });
    } catch (failure) {
      if (generation !== this.fileGeneration) return;
      this.showReadFailure(path, failure);
    } finally {
      if (generation === this.fileGeneration) this.update({ reading: false });
    }
  }

  /**
   * Opening a file (the open one included, which reads it again) drops unsaved changes: asked
   * first. Bound, like the rewrite's two, so the panel hands it on as it is.
   */
  readonly requestOpen = async (path: string): Promise<void> => {
    if (await this.mayLeaveFile()) await this.openFile(path);
  };

  /**
   * Opens a search's match as any open (asking about unsaved changes first) and selects the
   * `length` characters found there; nothing is selected when the open was refused or failed.
   */
  readonly openMatch = async (match: { path: string; line: number; column: number }, length: number): Promise<void> => {
    if (!(await this.mayLeaveFile())) return;
    await this.openFile(match.path);
    const { editor, selected } = this.state;
    if (editor === null || selected !== match.path || !this.editable()) return;
    editor.selectMatch(match.line, match.column, length);
    // The editor's view is made once the panel has drawn it.
    setTimeout(() => editor.focus(), 0);
  };

  private async mayLeaveFile(): Promise<boolean> {
    const unsaved = this.unsavedPath();
    if (unsaved === null) return true;
    const outcome = await askToSave(this.deps.questions, unsaved, () => this.saveBeforeLeaving());
    return outcome !== "cancelled";
  }

  /** While a read runs, the editor still holds the previous file's content under the new name. */
  editable(): boolean {
    const { selected, reading, readFailure } = this.state;
    return selected !== null && !reading && readFailure === null;
  }

  /** The open file while it has unsaved changes. */
  unsavedPath(): string | null {
    return this.editable() && this.state.editor?.isDirty() === true ? this.state.selected : null;
  }

  /**
   * True once the text is on disk, or nothing is left unsaved (also after Reload); false when the
   * write failed (the error line says why), was cancelled, or cannot run now.
   */
  saveFile(): Promise<boolean> {
    const { editor, selected } = this.state;
    if (!this.editable() || selected === null || editor === null) return Promise.resolve(false);
    if (!editor.isDirty()) return Promise.resolve(true);
    if (this.saveRun !== null) return Promise.resolve(false);
    this.update({ saving: true, error: null });
    const run: Promise<boolean> = this.checkAndWrite(editor, this.root, selected).finally(() => {
      if (this.saveRun === run) {
        this.saveRun = null;
        this.update({ saving: false });
      }
    });
    this.saveRun = run;
    return run;
  }

  /** The save a question's Save runs: after a save under way has ended, whatever is still unsaved. */
  async saveBeforeLeaving(): Promise<boolean> {
    for (let running = this.saveRun; running !== null; running = this.saveRun) {
      if (!(await running)) return false;
    }
    return this.saveFile();
  }

  /**
   * The chat wrote or put back a file. The open one, clean, is read again; with unsaved changes it
   * keeps them, and the next save finds the file changed on disk and asks.
   */
  async onFileChanged(change: FileChange): Promise<void> {
    const { selected: path, editor, reading } = this.state;
    if (path === null || editor === null || reading || change.root !== this.root) return;
    if (!samePath(change.path, path)) return;
    if (editor.isDirty()) {
      this.update({ error: changedByChatText(path) });
      return;
    }
    const generation = this.fileGeneration;
    try {
      const content = await this.deps.files.readProjectFile(this.root, path);
      if (generation !== this.fileGeneration) return;
      // Typed in while the read ran: those changes stay, and Save will ask.
      if (editor.isDirty()) this.update({ error: changedByChatText(path) });
      else {
        editor.load(path, content);
        this.update({ readFailure: null });
      }
    } catch (failure) {
      if (generation !== this.fileGeneration || editor.isDirty()) return;
      this.showReadFailure(path, failure);
    }
  }

  /** True when the answer replaced the text, so the bar may empty its instruction. */
  readonly rewrite = async (instruction: string): Promise<boolean> => {
    const { editor, selected } = this.state;
    if (!this.editable() || this.state.rewriting || selected === null || editor === null) return false;
    if (this.rewriteRun !== null || instruction === "") return false;
    const run = new AbortController();
    this.rewriteRun = run;
    const generation = this.fileGeneration;
    const stream = new ReplyStream();
    // The answer is made from this text; anything typed (or loaded) since would be lost under it.
    const sent = editor.snapshot();
    this.update({ rewriting: true, preview: stream, error: null });
    const onText = (piece: string) => {
      if (generation === this.fileGeneration && this.rewriteRun === run) stream.append(piece);
    };
    try {
      const answer = await this.deps.agent.requestFileRewrite(selected, sent.text, instruction, run.signal, onText);
      if (generation !== this.fileGeneration || this.rewriteRun !== run) return false;
      if (!editor.unchangedSince(sent)) {
        // The instruction stays in the bar, so Apply asks again for the text as it is now.
        this.update({ error: REWRITE_NOT_APPLIED });
        return false;
      }
      editor.showRewrite(answer);
      return true;
    } catch (failure) {
      if (generation !== this.fileGeneration || this.rewriteRun !== run) return false;
      const error = failureText(failure) ?? "Agent edit failed";
      this.update({ error, cutOffRewrite: failure instanceof TokenCapReached ? { instruction, error } : null });
      return false;
    } finally {
      stream.dispose();
      // A stop, a failure or a cut-off leaves the editor's text as it was; the pane goes.
      if (this.state.preview === stream) this.update({ preview: null });
      if (this.rewriteRun === run) {
        this.rewriteRun = null;
        this.update({ rewriting: false });
      }
    }
  };

  /** The cap a raise of the active key goes to; undefined when it is there already or there is none. */
  raiseTarget(): number | undefined {
    const key = this.deps.keys?.getActiveKey();
    return key === undefined ? undefined : raisedMaxTokens(key);
  }

  /**
   * After a rewrite cut off at the key's cap (while the error line still says so): saves a larger
   * cap on the key and runs the same rewrite again. True when its answer replaced the text.
   */
  readonly raiseAndRewrite = async (): Promise<boolean> => {
    const { cutOffRewrite, error } = this.state;
    const keys = this.deps.keys;
    const key = keys?.getActiveKey();
    const raised = key === undefined ? undefined : raisedMaxTokens(key);
    if (cutOffRewrite === null || cutOffRewrite.error !== error || !keys || !key || raised === undefined) return false;
    try {
      await saveMaxTokens(keys, key, raised);
    } catch (failure) {
      this.update({ error: failureText(failure) ?? "Agent edit failed", cutOffRewrite: null });
      return false;
    }
    return this.rewrite(cutOffRewrite.instruction);
  };

  /** Gives up on the rewrite under way; the request was counted against the key all the same. */
  readonly stopRewrite = (): void => {
    const run = this.rewriteRun;
    if (run === null) return;
    this.rewriteRun = null;
    run.abort();
    this.update({ rewriting: false, preview: null, error: REQUEST_STOPPED });
  };

  private async editor(): Promise<EditorController> {
    if (this.state.editor !== null) return this.state.editor;
    this.creating ??= this.deps.createEditor().finally(() => {
      this.creating = null;
    });
    const created = await this.creating;
    if (this.state.editor === null) this.update({ editor: created });
    return this.state.editor ?? created;
  }

  private async checkAndWrite(editor: EditorController, root: string, path: string): Promise<boolean> {
    const generation = this.fileGeneration;
    const written = editor.snapshot();
    const failed = (failure: unknown) => {
      if (generation === this.fileGeneration) this.update({ error: failureText(failure) ?? "Could not save file" });
      return false;
    };
    let disk;
    try {
      disk = await checkDisk(this.deps.files, root, path, editor.getDiskText());
    } catch (failure) {
      return failed(failure);
    }
    if (generation !== this.fileGeneration) return false;
    if (disk !== "as-seen") {
      const answer = await askAboutDisk(this.deps.questions, path, disk);
      if (generation !== this.fileGeneration || answer === CANCEL) return false;
      if (answer === RELOAD) {
        // The unsaved changes go without a further question: the user chose the file's text.
        await this.openFile(path);
        return true;
      }
    }
    // Between the read above and this write the page waits for the read's answer and sends the
    // write: a few milliseconds in which another program's change to the file would be replaced.
    // The core answers one command at a time, so nothing narrower is possible from here.
    try {
      await this.deps.files.writeProjectFile(root, path, written.text);
    } catch (failure) {
      return failed(failure);
    }
    if (generation !== this.fileGeneration) return true;
    editor.markSaved(written);
    return true;
  }

  private showReadFailure(path: string, failure: unknown): void {
    const shown = failureText(failure) ?? "Could not read file";
    this.state.editor?.load(path, "");
    this.update({ error: shown, readFailure: shown });
  }

  private update(change: Partial<EditorPanelState>): void {
    this.state = { ...this.state, ...change };
    this.listeners.notify();
  }
}
