import { ArrowUpToLine, ChevronRight, LoaderCircle, Save } from "lucide-react";
import { raiseLabel } from "../agent";
import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { useAppServices } from "../appServices";
import { invoke } from "../bridge";
import { lookCommands } from "../bridge/lookCommands";
import type { UnsavedRegistration } from "../panelShared/unsavedChanges";
import { AgentBar } from "./AgentBar";
import { CodeEditor } from "./CodeEditor";
import { EditorPanelController } from "./EditorPanelController";
import { FileList } from "./FileList";
import { ProjectSearch } from "./projectSearch";
import { SearchPanel } from "./SearchPanel";
import { createEditorController } from "./loadEditor";
import { RewriteBar } from "./RewriteBar";
import { RewritePreview } from "./RewritePreview";
import "./editor.css";

// What the panel follows before the editor has loaded.
const noChanges = () => () => {};
const clean = () => false;
const noNotice = () => null;
const noReview = () => 0;

export function EditorPanel({ projectRoot }: { projectRoot: string }) {
  const { agent, questions, unsavedChanges, fileChanges, core, keys } = useAppServices();
  const [panel] = useState(
    () => new EditorPanelController({ agent, files: core, questions, keys, createEditor: createEditorController }),
  );
  const [search] = useState(() => new ProjectSearch(lookCommands(invoke), panel.getRoot));
  const { files, selected, editor, listing, reading, saving, rewriting, preview, error, readFailure, cutOffRewrite } =
    useSyncExternalStore(panel.subscribe, panel.getSnapshot);
  const raiseTo = cutOffRewrite !== null && cutOffRewrite.error === error ? panel.raiseTarget() : undefined;
  // The panel follows only whether the file is dirty, its line-end notice and whether a rewrite
  // waits for review, never the text itself.
  const subscribe = editor?.subscribe ?? noChanges;
  const dirty = useSyncExternalStore(subscribe, editor?.isDirty ?? clean);
  const lineEndNotice = useSyncExternalStore(subscribe, editor?.getLineEndNotice ?? noNotice);
  const reviewChunks = useSyncExternalStore(subscribe, editor?.getReviewChunks ?? noReview);

  useEffect(() => panel.openFolder(projectRoot), [panel, projectRoot]);
  useEffect(() => () => panel.dispose(), [panel]);
  useEffect(() => () => search.dispose(), [search]);

  // The side area shows the file list or the search; Ctrl+P and Ctrl+Shift+F, anywhere in the
  // panel (the code editor included), show one and put the cursor in its box.
  const [side, setSide] = useState<"files" | "search">("files");
  const [focusRequest, setFocusRequest] = useState(0);
  const goToFileBox = useRef<HTMLInputElement>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusRequest === 0) return;
    const box = (side === "files" ? goToFileBox : searchBox).current;
    box?.focus();
    box?.select();
  }, [focusRequest, side]);
  function show(which: "files" | "search") {
    setSide(which);
    setFocusRequest((request) => request + 1);
  }
  function onShortcut(event: KeyboardEvent<HTMLDivElement>) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key === "p" && !event.shiftKey) show("files");
    else if (key === "f" && event.shiftKey) show("search");
    else return;
    event.preventDefault();
    event.stopPropagation();
  }

  // While a read runs, text still holds the previous file's content under the new file's name.
  const editable = selected !== null && !reading && readFailure === null;
  const canSave = editable && dirty && !saving;
  const canRewrite = editable && !rewriting;

  // Ctrl+S in the editor saves under the same rules as the button.
  useEffect(() => editor?.setSaveHandler(() => void panel.saveFile()), [editor, panel]);

  // While the open file has unsaved changes, whatever would drop them (signing out, another
  // folder, closing the window) asks first, through the guard.
  const registration = useRef<UnsavedRegistration | null>(null);
  useEffect(() => {
    const registered = unsavedChanges.register({
      save: () => panel.saveBeforeLeaving(),
      discard: () => panel.getSnapshot().editor?.revert(),
    });
    registration.current = registered;
    return () => {
      registered.dispose();
      if (registration.current === registered) registration.current = null;
    };
  }, [unsavedChanges, panel]);
  const unsavedPath = editable && dirty ? selected : null;
  useEffect(() => {
    registration.current?.setUnsaved(unsavedPath);
  }, [unsavedPath, unsavedChanges]);

  useEffect(() => fileChanges.subscribe((change) => void panel.onFileChanged(change)), [fileChanges, panel]);

  return (
    <div className="panel editor-panel" onKeyDownCapture={onShortcut}>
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
            onClick={() => void panel.refreshFiles()}
          >
            Refresh
          </button>
          <button
            type="button"
            className="primary-btn small"
            disabled={!canSave}
            onClick={() => void panel.saveFile()}
          >
            {saving ? <LoaderCircle size={14} className="spin" /> : <Save size={14} />}
            Save
          </button>
        </div>
      </header>
      <div className="editor-body">
        {side === "search" ? (
          <SearchPanel
            search={search}
            queryRef={searchBox}
            onOpenMatch={(match, length) => void panel.openMatch(match, length)}
            onClose={() => show("files")}
          />
        ) : (
          <FileList
            files={files}
            listing={listing}
            selected={selected}
            onOpen={panel.requestOpen}
            goToFileRef={goToFileBox}
          />
        )}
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
            onApply={panel.rewrite}
            onStop={panel.stopRewrite}
          />
        </div>
      </div>
      {error !== null && <p className="error-text editor-error">{error}</p>}
      {raiseTo !== undefined && (
        <div className="editor-raise">
          <button type="button" className="ghost-btn" disabled={rewriting} onClick={() => void panel.raiseAndRewrite()}>
            <ArrowUpToLine size={14} aria-hidden="true" />
            {raiseLabel(raiseTo)}
          </button>
        </div>
      )}
    </div>
  );
}
