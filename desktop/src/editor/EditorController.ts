// The open file's editor: its document, its history, its language, the text as last read or
// saved, and the review of an agent's rewrite. It outlives the widget that shows it: the view is
// made when a page element takes it (attach) and dropped with that element (detach), the state
// stays, so the text, the history and a review under way survive the panel being drawn again.
import { defaultKeymap, history, historyKeymap, indentWithTab, isolateHistory, redo } from "@codemirror/commands";
import { bracketMatching, indentOnInput, indentUnit, syntaxHighlighting } from "@codemirror/language";
import { getChunks, getOriginalDoc, unifiedMergeView } from "@codemirror/merge";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import {
  Compartment,
  EditorState,
  Prec,
  type ChangeSpec,
  type Extension,
  type Text,
  type Transaction,
  type TransactionSpec,
} from "@codemirror/state";
import {
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import { Listeners } from "../listeners";
import { languageFor, loadLanguage } from "../syntax/languages";
import { detectLineEnds, LINE_END_TEXT, mixedLineEndsNotice, type LineEnds } from "./lineEnds";
import { syntaxHighlighter } from "../syntax/syntaxHighlight";

/** The text a save writes, and the document it came from, handed back once the write is done. */
export interface SaveSnapshot {
  readonly text: string;
  readonly doc: Text;
}

export class EditorController {
  private state: EditorState;
  private view: EditorView | null = null;
  private scrollSnapshot: ReturnType<EditorView["scrollSnapshot"]> | null = null;
  private path = "";
  // The file's text as the last read returned it or the last write sent it, in its own line ends:
  // what a save expects to find on disk. Apart from the editor's text, which may differ from it.
  private savedText = "";
  // The document as last read or saved. Later documents share its unchanged parts, so comparing
  // them after a keystroke skips straight to the change, even in a long file.
  private savedDoc: Text;
  private lineEnds: LineEnds = detectLineEnds("");
  private lineEndNotice: string | null = null;
  private dirty = false;
  private reviewChunks = 0;
  private loads = 0;
  private readonly language = new Compartment();
  private readonly review = new Compartment();
  private readonly listeners = new Listeners();
  private saveHandler: () => void = () => {};

  constructor() {
    this.state = this.createState("", "");
    this.savedDoc = this.state.doc;
  }

  // Bound, so React's useSyncExternalStore can take them as they are.
  readonly subscribe = this.listeners.subscribe;

  /** The text differs from the text as last read or saved, compared as exact texts. */
  isDirty = (): boolean => this.dirty;

  /** "Mixed line ends; Save writes …" while the file as read or saved mixes them. */
  getLineEndNotice = (): string | null => this.lineEndNotice;

  /** How many changed chunks of a rewrite wait for Accept or Reject; 0 when none is reviewed. */
  getReviewChunks = (): number => this.reviewChunks;

  /**
   * A file's text as it was read (or the empty text when there is none): clean, with a history
   * of its own and no review. Its colours follow once its language has loaded.
   */
  load(path: string, text: string): void {
    const load = ++this.loads;
    this.path = path;
    this.lineEnds = detectLineEnds(text);
    this.lineEndNotice = mixedLineEndsNotice(this.lineEnds);
    this.savedText = text;
    this.scrollSnapshot = null;
    this.setState(this.createState(path, text));
    this.savedDoc = this.state.doc;
    this.dirty = false;
    this.reviewChunks = 0;
    this.notify();

    const description = languageFor(path);
    if (description === null || description.support) return;
    void loadLanguage(description).then((support) => {
      if (support === null || load !== this.loads) return;
      this.dispatch({ effects: this.language.reconfigure(support) });
    });
  }

  /** The file's text as last read or saved, exactly as it was on disk then. */
  getDiskText(): string {
    return this.savedText;
  }

  /** True while the text is the one `snapshot` was taken of (changes typed back count as none). */
  unchangedSince(snapshot: SaveSnapshot): boolean {
    return this.state.doc.eq(snapshot.doc);
  }

  /** Drops the unsaved changes: the file's text as last read or saved, as if just read. */
  revert(): void {
    if (this.dirty) this.load(this.path, this.savedText);
  }

  /** The text as a save would write it: the file's own bytes while clean, else joined with its line end. */
  getText(): string {
    return this.snapshot().text;
  }

  snapshot(): SaveSnapshot {
    const doc = this.state.doc;
    if (!this.dirty) return { text: this.savedText, doc };
    return { text: doc.sliceString(0, doc.length, LINE_END_TEXT[this.lineEnds.name]), doc };
  }

  /** The snapshot reached the file; what was typed since stays a change. */
  markSaved(saved: SaveSnapshot): void {
    this.savedText = saved.text;
    this.savedDoc = saved.doc;
    this.lineEnds = detectLineEnds(saved.text);
    this.lineEndNotice = mixedLineEndsNotice(this.lineEnds);
    this.dirty = !this.state.doc.eq(this.savedDoc);
    this.notify();
  }

  /**
   * Puts the agent's answer in place of the text, as one step of the history, and shows it as a
   * difference against the text it replaced until each chunk is accepted or rejected. A rewrite
   * that comes during another's review is compared with the text as it stands, so what the first
   * one left undecided counts as accepted.
   */
  showRewrite(answer: string): void {
    const original = this.state.doc;
    const replaced = this.state.toText(answer);
    if (replaced.eq(original)) return;
    this.dispatch({
      changes: minimalChange(original, replaced.toString()),
      effects: this.review.reconfigure(
        unifiedMergeView({ original, mergeControls: chunkButton, gutter: true, syntaxHighlightDeletions: true }),
      ),
      annotations: isolateHistory.of("full"),
      userEvent: "rewrite",
    });
  }

  /** Keeps the text as it is and ends the review. */
  acceptAll(): void {
    if (this.reviewChunks === 0) return;
    this.dispatch({ effects: this.review.reconfigure([]) });
  }

  /** Puts back every changed chunk's old lines, as one step of the history, and ends the review. */
  rejectAll(): void {
    if (this.reviewChunks === 0) return;
    const original = getOriginalDoc(this.state);
    this.dispatch({
      changes: minimalChange(this.state.doc, original.toString()),
      effects: this.review.reconfigure([]),
      annotations: isolateHistory.of("full"),
      userEvent: "revert",
    });
  }

  /** What Ctrl+S in the editor does; the panel decides whether a save may run. */
  setSaveHandler(handler: () => void): () => void {
    this.saveHandler = handler;
    return () => {
      if (this.saveHandler === handler) this.saveHandler = () => {};
    };
  }

  /** Shows the editor in `parent`, where it was left. */
  attach(parent: HTMLElement): void {
    if (this.view !== null) this.detach();
    this.view = new EditorView({
      state: this.state,
      parent,
      scrollTo: this.scrollSnapshot ?? undefined,
      dispatchTransactions: (transactions, view) => {
        view.update(transactions);
        this.afterUpdate(view.state, transactions);
      },
    });
  }

  /** Takes the editor off the page; its text, history and review stay here. */
  detach(): void {
    const view = this.view;
    if (view === null) return;
    this.state = view.state;
    this.scrollSnapshot = view.scrollSnapshot();
    this.view = null;
    view.destroy();
  }

  focus(): void {
    this.view?.focus();
  }

  /**
   * Selects `length` characters from a column counted in UTF-8 bytes of a 1-based line (as the
   * core's search gives it) and scrolls it into view, also when the editor is drawn only later.
   */
  selectMatch(line: number, byteColumn: number, length: number): void {
    const doc = this.state.doc;
    const target = doc.line(Math.min(Math.max(1, line), doc.lines));
    let offset = 0;
    for (let bytes = 0; offset < target.length && bytes < byteColumn - 1; offset++) {
      const code = target.text.charCodeAt(offset);
      // A surrogate pair is one four-byte character.
      if (code >= 0xd800 && code < 0xdc00) {
        bytes += 4;
        offset++;
      } else bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
    }
    const anchor = target.from + offset;
    const head = Math.min(target.to, anchor + length);
    const scroll = EditorView.scrollIntoView(anchor, { y: "center" });
    if (this.view === null) this.scrollSnapshot = scroll as ReturnType<EditorView["scrollSnapshot"]>;
    this.dispatch({ selection: { anchor, head }, effects: this.view === null ? [] : [scroll] });
  }

  /** Its sizes were not kept up while hidden; they are taken again before the next draw. */
  requestMeasure(): void {
    this.view?.requestMeasure();
  }

  private createState(path: string, text: string): EditorState {
    const description = languageFor(path);
    return EditorState.create({
      doc: text,
      extensions: [
        Prec.highest(
          keymap.of([
            { key: "Mod-s", preventDefault: true, run: () => (this.saveHandler(), true) },
            // The library binds this on Linux and macOS only, by the platform the page reports.
            { key: "Mod-Shift-z", preventDefault: true, run: redo },
          ]),
        ),
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightActiveLine(),
        history(),
        indentOnInput(),
        bracketMatching(),
        search({ top: true }),
        highlightSelectionMatches(),
        syntaxHighlighting(syntaxHighlighter),
        EditorView.lineWrapping,
        EditorView.editorAttributes.of({ class: "code-editor" }),
        EditorView.contentAttributes.of({ "aria-label": path }),
        indentUnit.of(indentationOf(text)),
        this.language.of(description?.support ?? []),
        this.review.of([]),
        keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
      ],
    });
  }

  private setState(state: EditorState): void {
    this.state = state;
    this.view?.setState(state);
  }

  private dispatch(spec: TransactionSpec): void {
    if (this.view !== null) {
      this.view.dispatch(spec);
      return;
    }
    const transaction = this.state.update(spec);
    this.state = transaction.state;
    this.afterUpdate(this.state, [transaction]);
  }

  private afterUpdate(state: EditorState, transactions: readonly Transaction[]): void {
    if (this.view === null) this.state = state;
    else this.state = this.view.state;
    let changed = false;
    if (transactions.some((transaction) => transaction.docChanged)) {
      const dirty = !state.doc.eq(this.savedDoc);
      changed ||= dirty !== this.dirty;
      this.dirty = dirty;
    }
    const chunks = getChunks(state)?.chunks.length ?? 0;
    if (chunks !== this.reviewChunks) {
      this.reviewChunks = chunks;
      changed = true;
    }
    // Every chunk accepted or rejected, or the rewrite undone: the review has nothing left to show.
    if (chunks === 0 && isReviewing(this.review.get(state))) {
      this.dispatch({ effects: this.review.reconfigure([]) });
    }
    if (changed) this.notify();
  }

  private notify(): void {
    this.listeners.notify();
  }
}

function isReviewing(extension: Extension | undefined): boolean {
  return Array.isArray(extension) ? extension.length > 0 : extension !== undefined;
}

/** Tabs when more lines start with a tab than with spaces, else two spaces. */
function indentationOf(text: string): string {
  let tabs = 0;
  let spaces = 0;
  for (const match of text.slice(0, 100_000).matchAll(/^([\t ])/gm)) {
    if (match[1] === "\t") tabs++;
    else spaces++;
  }
  return tabs > spaces ? "\t" : "  ";
}

/** One change from `before` to `after` that leaves their common start and end alone. */
function minimalChange(before: Text, after: string): ChangeSpec {
  const old = before.toString();
  let start = 0;
  const shorter = Math.min(old.length, after.length);
  while (start < shorter && old.charCodeAt(start) === after.charCodeAt(start)) start++;
  let end = 0;
  while (
    end < shorter - start &&
    old.charCodeAt(old.length - 1 - end) === after.charCodeAt(after.length - 1 - end)
  ) {
    end++;
  }
  return { from: start, to: old.length - end, insert: after.slice(start, after.length - end) };
}

/** The Accept and Reject buttons of a chunk: real buttons, so the keyboard reaches them too. */
function chunkButton(type: "accept" | "reject", action: (event: MouseEvent) => void): HTMLElement {
  const button = document.createElement("button");
  button.type = "button";
  button.name = type;
  button.className = `chunk-btn chunk-${type}`;
  button.textContent = type === "accept" ? "Accept" : "Reject";
  // Pressing must not move the editor's cursor; the click does the work.
  button.onmousedown = (event) => event.preventDefault();
  button.onclick = action;
  return button;
}
