import { ChevronRight, LoaderCircle, Save } from "lucide-react";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useAppServices } from "../appServices";
import { failureText, listProjectFiles, readProjectFile, writeProjectFile } from "../bridge";
import { ReplyStream } from "../chat/replyStream";
import { REQUEST_STOPPED } from "../providers";
import { samePath, type FileChange } from "../shell/fileChanges";
import { askToSave, type UnsavedRegistration } from "../shell/unsavedChanges";
import { AgentBar } from "./AgentBar";
import { CodeEditor } from "./CodeEditor";
import { askAboutDisk, changedByChatText, checkDisk, CANCEL, RELOAD, REWRITE_NOT_APPLIED } from "./diskCheck";
import type { EditorController } from "./EditorController";
import { FileList } from "./FileList";
import { createEditorController } from "./loadEditor";
import { RewriteBar } from "./RewriteBar";
import { RewritePreview } from "./RewritePreview";
import "./editor.css";

const EDITOR_LISTING_DEPTH = 5;

// What the panel follows before the editor has loaded.
const noChanges = () => () => {};
const clean = () => false;
const noNotice = () => null;
const noReview = () => 0;

export function EditorPanel({ projectRoot }: { projectRoot: string }) {
  const { agent, questions, unsavedChanges, fileChanges } = useAppServices();
  const [files, setFiles] = useState<string[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  // The open file's editor, with its text and saved text, made when the first file opens; the
  // panel follows only whether the file is dirty, its line-end notice and whether a rewrite waits
  // for review, never the text itself.
  const [editor, setEditor] = useState<EditorController | null>(null);
  const editorRef = useRef<EditorController | null>(null);
  const subscribe = editor?.subscribe ?? noChanges;
  const dirty = useSyncExternalStore(subscribe, editor?.isDirty ?? clean);
  const lineEndNotice = useSyncExternalStore(subscribe, editor?.getLineEndNotice ?? noNotice);
  const reviewChunks = useSyncExternalStore(subscribe, editor?.getReviewChunks ?? noReview);
  const [listing, setListing] = useState(true);
  const [reading, setReading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [rewriting, setRewriting] = useState(false);
  // A streamed rewrite as it arrives; the editor's text changes only once it is whole.
  const [preview, setPreview] = useState<ReplyStream | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The open file's text could not be read: there is nothing of it to edit, and anything typed
  // and saved would replace a file the user never saw. Cleared only by a successful read.
  const [readFailure, setReadFailure] = useState<string | null>(null);

  // Every read, write and rewrite belongs to the file that was open when it started. Opening a
  // file (the same one again included), changing the folder and leaving the panel each start a new
  // generation; an operation that ends in a later generation changes nothing here, so its text
  // never lands in another file's editor or is saved under another file's name.
  const fileGeneration = useRef(0);
  // The same for listings: only the last one started may fill the list.
  const listGeneration = useRef(0);
  // The save and the rewrite under way, if any. Checked and set in the same step as they start, so
  // a second press before the next render cannot start a second one. They belong to the requests,
  // not to the open file: opening another file leaves them running and the flags set until they end.
  const saveRun = useRef<Promise<boolean> | null>(null);
  const rewriteRun = useRef<AbortController | null>(null);

  async function refreshFiles(root: string) {
    const generation = ++listGeneration.current;
    setListing(true);
    setError(null);
    try {
      const listed = await listProjectFiles(root, EDITOR_LISTING_DEPTH);
      if (generation !== listGeneration.current) return;
      setFiles(listed);
    } catch (failure) {
      if (generation !== listGeneration.current) return;
      setError(failureText(failure) ?? "Could not list files");
    } finally {
      if (generation === listGeneration.current) setListing(false);
    }
  }

  // A new folder closes the open file, so text read from one folder is never saved into another.
  useEffect(() => {
    fileGeneration.current++;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- closes in step with the new listing
    setSelected(null);
    editorRef.current?.load("", "");
    setReadFailure(null);
    setReading(false);
    void refreshFiles(projectRoot);
    // The counters are read when the cleanup runs, on purpose: it moves past all started so far.
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node
      fileGeneration.current++;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node
      listGeneration.current++;
    };
  }, [projectRoot]);

  // A rewrite still running when the panel goes away has nobody left to take its answer.
  useEffect(() => () => rewriteRun.current?.abort(), []);

  const editorFor = useCallback(async (): Promise<EditorController> => {
    if (editorRef.current === null) {
      const created = await createEditorController();
      editorRef.current ??= created;
      setEditor(editorRef.current);
    }
    return editorRef.current;
  }, []);

  // Stable for as long as the folder is, so that the file list is not drawn again for anything
  // but a new listing or a new selection.
  const openFile = useCallback(
    async (path: string) => {
      const generation = ++fileGeneration.current;
      setSelected(path);
      // A rewrite under way belongs to the file it started for.
      setPreview(null);
      setReading(true);
      setError(null);
      try {
        const [content, opened] = await Promise.all([readProjectFile(projectRoot, path), editorFor()]);
        if (generation !== fileGeneration.current) return;
        opened.load(path, content);
        setReadFailure(null);
      } catch (failure) {
        if (generation !== fileGeneration.current) return;
        showReadFailure(path, failure);
      } finally {
        if (generation === fileGeneration.current) setReading(false);
      }
    },
    [projectRoot, editorFor],
  );

  // Setters only, so the same for every render.
  function showReadFailure(path: string, failure: unknown) {
    const shown = failureText(failure) ?? "Could not read file";
    setError(shown);
    editorRef.current?.load(path, "");
    setReadFailure(shown);
  }

  // While a read runs, text still holds the previous file's content under the new file's name.
  const editable = selected !== null && !reading && readFailure === null;
  const canSave = editable && dirty && !saving;
  const canRewrite = editable && !rewriting;

  /**
   * True once the text is on disk, or nothing is left unsaved (also after Reload); false when the
   * write failed (the error line says why), was cancelled, or cannot run now.
   */
  function saveFile(): Promise<boolean> {
    const editor = editorRef.current;
    if (!editable || selected === null || editor === null) return Promise.resolve(false);
    if (!editor.isDirty()) return Promise.resolve(true);
    if (saveRun.current !== null) return Promise.resolve(false);
    setSaving(true);
    setError(null);
    const run: Promise<boolean> = checkAndWrite(editor, projectRoot, selected).finally(() => {
      if (saveRun.current === run) {
        saveRun.current = null;
        setSaving(false);
      }
    });
    saveRun.current = run;
    return run;
  }

  async function checkAndWrite(editor: EditorController, root: string, path: string): Promise<boolean> {
    const generation = fileGeneration.current;
    const written = editor.snapshot();
    const failed = (failure: unknown) => {
      if (generation === fileGeneration.current) setError(failureText(failure) ?? "Could not save file");
      return false;
    };
    let disk;
    try {
      disk = await checkDisk(root, path, editor.getDiskText());
    } catch (failure) {
      return failed(failure);
    }
    if (generation !== fileGeneration.current) return false;
    if (disk !== "as-seen") {
      const answer = await askAboutDisk(questions, path, disk);
      if (generation !== fileGeneration.current || answer === CANCEL) return false;
      if (answer === RELOAD) {
        // The unsaved changes go without a further question: the user chose the file's text.
        await openFileNow.current(path);
        return true;
      }
    }
    // Between the read above and this write the page waits for the read's answer and sends the
    // write: a few milliseconds in which another program's change to the file would be replaced.
    // The core answers one command at a time, so nothing narrower is possible from here.
    try {
      await writeProjectFile(root, path, written.text);
    } catch (failure) {
      return failed(failure);
    }
    if (generation !== fileGeneration.current) return true;
    editor.markSaved(written);
    return true;
  }

  // The save a question's Save runs: after a save under way has ended, whatever is still unsaved.
  async function saveBeforeLeaving(): Promise<boolean> {
    for (let running = saveRun.current; running !== null; running = saveRun.current) {
      if (!(await running)) return false;
    }
    return latest.current.saveFile();
  }

  // The handlers that outlive a render (the shortcut, the guard, the notifier, the file list) call
  // the latest render's functions, which see its file and folder.
  const latest = useRef({ saveFile, saveBeforeLeaving, onFileChanged, unsavedPath: null as string | null });
  const openFileNow = useRef(openFile);
  useEffect(() => {
    openFileNow.current = openFile;
  });

  // Ctrl+S in the editor saves under the same rules as the button.
  useEffect(() => editor?.setSaveHandler(() => void latest.current.saveFile()), [editor]);

  // While the open file has unsaved changes, whatever would drop them (signing out, another
  // folder, closing the window) asks first, through the guard.
  const registration = useRef<UnsavedRegistration | null>(null);
  useEffect(() => {
    const registered = unsavedChanges.register({
      save: () => latest.current.saveBeforeLeaving(),
      discard: () => editorRef.current?.revert(),
    });
    registration.current = registered;
    return () => {
      registered.dispose();
      if (registration.current === registered) registration.current = null;
    };
  }, [unsavedChanges]);
  const unsavedPath = editable && dirty ? selected : null;
  useEffect(() => {
    registration.current?.setUnsaved(unsavedPath);
  }, [unsavedPath, unsavedChanges]);

  // Opening a file (the open one included, which reads it again) drops unsaved changes: asked first.
  const requestOpen = useCallback(
    async (path: string) => {
      const unsaved = latest.current.unsavedPath;
      if (unsaved !== null) {
        const outcome = await askToSave(questions, unsaved, () => latest.current.saveBeforeLeaving());
        if (outcome === "cancelled") return;
      }
      await openFile(path);
    },
    [questions, openFile],
  );

  /**
   * The chat wrote or put back a file. The open one, clean, is read again; with unsaved changes it
   * keeps them, and the next save finds the file changed on disk and asks.
   */
  async function onFileChanged(change: FileChange) {
    const path = selected;
    const editor = editorRef.current;
    if (path === null || editor === null || reading || change.root !== projectRoot) return;
    if (!samePath(change.path, path)) return;
    if (editor.isDirty()) {
      setError(changedByChatText(path));
      return;
    }
    const generation = fileGeneration.current;
    try {
      const content = await readProjectFile(projectRoot, path);
      if (generation !== fileGeneration.current) return;
      // Typed in while the read ran: those changes stay, and Save will ask.
      if (editor.isDirty()) setError(changedByChatText(path));
      else {
        editor.load(path, content);
        setReadFailure(null);
      }
    } catch (failure) {
      if (generation !== fileGeneration.current || editor.isDirty()) return;
      showReadFailure(path, failure);
    }
  }
  useEffect(() => fileChanges.subscribe((change) => void latest.current.onFileChanged(change)), [fileChanges]);

  useEffect(() => {
    latest.current = { saveFile, saveBeforeLeaving, onFileChanged, unsavedPath };
  });

  /** True when the answer replaced the text, so the bar may empty its instruction. */
  async function rewriteWithAgent(instruction: string): Promise<boolean> {
    const editor = editorRef.current;
    if (!canRewrite || selected === null || editor === null || rewriteRun.current !== null) return false;
    if (instruction === "") return false;
    const run = new AbortController();
    rewriteRun.current = run;
    const generation = fileGeneration.current;
    const stream = new ReplyStream();
    // The answer is made from this text; anything typed (or loaded) since would be lost under it.
    const sent = editor.snapshot();
    setRewriting(true);
    setPreview(stream);
    setError(null);
    const onText = (piece: string) => {
      if (generation === fileGeneration.current && rewriteRun.current === run) stream.append(piece);
    };
    try {
      const answer = await agent.requestFileRewrite(selected, sent.text, instruction, run.signal, onText);
      if (generation !== fileGeneration.current || rewriteRun.current !== run) return false;
      if (!editor.unchangedSince(sent)) {
        // The instruction stays in the bar, so Apply asks again for the text as it is now.
        setError(REWRITE_NOT_APPLIED);
        return false;
      }
      editor.showRewrite(answer);
      return true;
    } catch (failure) {
      if (generation !== fileGeneration.current || rewriteRun.current !== run) return false;
      setError(failureText(failure) ?? "Agent edit failed");
      return false;
    } finally {
      stream.dispose();
      // A stop, a failure or a cut-off leaves the editor's text as it was; the pane goes.
      setPreview((shown) => (shown === stream ? null : shown));
      if (rewriteRun.current === run) {
        rewriteRun.current = null;
        setRewriting(false);
      }
    }
  }

  /** Gives up on the rewrite under way; the request was counted against the key all the same. */
  function stopRewrite() {
    const run = rewriteRun.current;
    if (run === null) return;
    rewriteRun.current = null;
    run.abort();
    setRewriting(false);
    setPreview(null);
    setError(REQUEST_STOPPED);
  }

  return (
    <div className="panel editor-panel">
      <header className="panel-header">
        <h2>Editor</h2>
        {selected !== null && (
          <>
            <ChevronRight size={14} className="muted-icon" />
            <span className="editor-path">{selected}</span>
            {dirty && <span className="dirty-dot" title="Unsaved changes" />}
            {lineEndNotice !== null && <span className="editor-notice">{lineEndNotice}</span>}
          </>
        )}
        <div className="panel-header-actions">
          <button
            type="button"
            className="ghost-btn"
            disabled={listing}
            onClick={() => void refreshFiles(projectRoot)}
          >
            Refresh
          </button>
          <button
            type="button"
            className="primary-btn small"
            disabled={!canSave}
            onClick={() => void saveFile()}
          >
            {saving ? <LoaderCircle size={14} className="spin" /> : <Save size={14} />}
            Save
          </button>
        </div>
      </header>
      <div className="editor-body">
        <FileList
          files={files}
          listing={listing}
          selected={selected}
          onOpen={requestOpen}
        />
        <div className="editor-main">
          {reading ? (
            <div className="editor-empty">
              <LoaderCircle size={20} className="spin" />
            </div>
          ) : selected !== null && readFailure !== null ? (
            <div className="editor-empty editor-unreadable" role="status">
              <span className="editor-path">{selected}</span>
              <span>{readFailure}</span>
            </div>
          ) : selected !== null && editor !== null ? (
            <>
              {preview !== null && <RewritePreview stream={preview} />}
              {reviewChunks > 0 && (
                <RewriteBar onAcceptAll={() => editor.acceptAll()} onRejectAll={() => editor.rejectAll()} />
              )}
              <CodeEditor controller={editor} />
            </>
          ) : (
            <div className="editor-empty">Select a file from the project tree</div>
          )}
          <AgentBar
            fieldEnabled={selected !== null && readFailure === null}
            canRewrite={canRewrite}
            rewriting={rewriting}
            onApply={rewriteWithAgent}
            onStop={stopRewrite}
          />
        </div>
      </div>
      {error !== null && <p className="error-text editor-error">{error}</p>}
    </div>
  );
}
