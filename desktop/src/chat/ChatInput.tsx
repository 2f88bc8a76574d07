import { Paperclip, Send, Square } from "lucide-react";
import {
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type KeyboardEvent,
  type MouseEvent,
  type SyntheticEvent,
} from "react";
import { useAppServices } from "../appServices";
import { failureText } from "../bridge";
import { AttachmentChips } from "./AttachmentChips";
import { AttachSuggestions } from "./AttachSuggestions";
import {
  ATTACH_LISTING_DEPTH,
  MAX_ATTACHED_FILES,
  TOO_MANY_FILES,
  fileIndex,
  matchFiles,
  mentionAt,
  namedFiles,
  withoutMention,
  type FileIndex,
  type FileMatches,
} from "./attachments";
import { FilePicker, pickerOptionId } from "./FilePicker";
import { closedPicker, nextPicker, pickerQuery, type PickerAction, type PickerState } from "./pickerState";

const FIELD_MIN_HEIGHT = 36;
const FIELD_MAX_HEIGHT = 160;
const COULD_NOT_LIST = "Could not list files";
const NO_MATCHES: FileMatches = { shown: [], more: 0 };
const NO_PATHS: ReadonlySet<string> = new Set();

/** Fits the field to its text between the two limits; beyond the upper one it scrolls. */
function fitFieldHeight(field: HTMLTextAreaElement): void {
  field.style.height = "auto";
  const height = Math.min(Math.max(field.scrollHeight, FIELD_MIN_HEIGHT), FIELD_MAX_HEIGHT);
  field.style.height = `${height}px`;
}

type Listing = { state: "loading" } | { state: "ready"; index: FileIndex } | { state: "failed"; text: string };

/** A folder's paths as last listed, for finding the files a typed message names. */
type KnownPaths = { root: string; paths: ReadonlySet<string> };

/**
 * Hands the typed text and the attached paths over; calls `accepted` at the moment the message is
 * taken (the field and chips then empty), or never when it is refused. Settles either way.
 */
export type SendMessage = (text: string, attachments: readonly string[], accepted: () => void) => Promise<void>;

/**
 * The chat's text field, its attached files and the send button. Its state is its own, so typing
 * redraws this and not the transcript.
 */
export function ChatInput({
  projectRoot,
  busy,
  onSend,
  onStop,
  onError,
  onKeystroke,
}: {
  projectRoot: string;
  busy: boolean;
  onSend: SendMessage;
  onStop: (event: MouseEvent<HTMLButtonElement>) => void;
  /** Puts a text in the panel's error line. */
  onError: (text: string) => void;
  onKeystroke: () => void;
}) {
  const [input, setInput] = useState("");
  const [attached, setAttached] = useState<readonly string[]>([]);
  // The attached files are being read for a send: a second send must wait for the first.
  const [reading, setReading] = useState(false);
  const { core } = useAppServices();
  const [pickerState, setPickerState] = useState<PickerState>(closedPicker);
  // The state as last set, for a second event before the first one's state is drawn.
  const currentPicker = useRef(pickerState);
  const { picker, highlight } = pickerState;
  const [listing, setListing] = useState<Listing>({ state: "loading" });
  const field = useRef<HTMLTextAreaElement>(null);
  // Where the caret goes once a changed text is drawn.
  const caret = useRef<number | null>(null);
  // Only the listing started last may fill the list.
  const listingRun = useRef(0);
  // The paths the typed text is looked up in. Listed once per folder when the user starts typing,
  // again after each message and whenever the list opens; never per keystroke.
  const [known, setKnown] = useState<KnownPaths | null>(null);
  // The folder whose paths are listed or being listed for the lookup; null to list again.
  const knownFor = useRef<string | null>(null);
  const listId = useId();

  const attachedSet = useMemo(() => new Set(attached), [attached]);
  const query = pickerQuery(picker);
  const matches = useMemo(
    () => (listing.state === "ready" ? matchFiles(listing.index, query, attachedSet) : NO_MATCHES),
    [listing, query, attachedSet],
  );
  const knownPaths = known !== null && known.root === projectRoot ? known.paths : NO_PATHS;
  const suggestions = useMemo(() => namedFiles(input, knownPaths, attachedSet), [input, knownPaths, attachedSet]);

  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    fitFieldHeight(element);
    if (caret.current !== null) {
      element.setSelectionRange(caret.current, caret.current);
      caret.current = null;
    }
  }, [input]);

  /** Moves the list on; the listing is read afresh each time it opens, and kept while it stays open. */
  function pick(action: PickerAction) {
    const before = currentPicker.current;
    const next = nextPicker(before, action);
    if (next === before) return;
    if (before.picker === null && next.picker !== null) startListing();
    currentPicker.current = next;
    setPickerState(next);
  }

  function startListing() {
    const run = ++listingRun.current;
    setListing({ state: "loading" });
    const root = projectRoot;
    core.listProjectFiles(root, ATTACH_LISTING_DEPTH).then(
      (paths) => {
        if (run !== listingRun.current) return;
        setListing({ state: "ready", index: fileIndex(paths) });
        knownFor.current = root;
        setKnown({ root, paths: new Set(paths) });
      },
      (failure) => {
        if (run === listingRun.current) setListing({ state: "failed", text: failureText(failure) ?? COULD_NOT_LIST });
      },
    );
  }

  /** Lists the folder for the lookup unless it is listed or being listed already. */
  function knowPaths() {
    if (knownFor.current === projectRoot) return;
    const root = projectRoot;
    knownFor.current = root;
    core.listProjectFiles(root, ATTACH_LISTING_DEPTH).then(
      (paths) => {
        if (knownFor.current === root) setKnown({ root, paths: new Set(paths) });
      },
      // Nothing is suggested then; the list says why when it is opened.
      () => undefined,
    );
  }

  function attachSuggested(path: string) {
    field.current?.focus();
    if (attached.length >= MAX_ATTACHED_FILES) {
      onError(TOO_MANY_FILES);
      return;
    }
    setAttached([...attached, path]);
  }

  function closePicker() {
    pick({ type: "close" });
  }

  /** Opens, follows or closes the "@" list as the text and the caret change. */
  function followMention(text: string, at: number) {
    pick({ type: "caret", mention: mentionAt(text, at) });
  }

  function choose(path: string) {
    const full = attached.length >= MAX_ATTACHED_FILES;
    // Refused, the "@" word stays as typed, and its list closed, until the user changes something.
    pick({ type: full ? "dismiss" : "close" });
    field.current?.focus();
    if (full) {
      onError(TOO_MANY_FILES);
      return;
    }
    if (picker?.by === "mention") {
      const left = withoutMention(input, picker.mention);
      caret.current = left.caret;
      setInput(left.text);
    }
    setAttached([...attached, path]);
  }

  /** The list's keys; true when the key was the list's. */
  function pickerKey(event: KeyboardEvent<HTMLElement>): boolean {
    if (picker === null) return false;
    const rows = matches.shown.length;
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp":
        if (rows === 0) return false;
        event.preventDefault();
        pick({ type: "move", by: event.key === "ArrowDown" ? 1 : -1, rows });
        return true;
      case "Enter":
        if (event.shiftKey || event.nativeEvent.isComposing) return false;
        // In the chat field, Enter without a match sends as usual.
        if (rows === 0 && picker.by === "mention") return false;
        event.preventDefault();
        if (rows > 0) choose(matches.shown[Math.min(highlight, rows - 1)]);
        return true;
      case "Escape":
        event.preventDefault();
        pick({ type: "dismiss" });
        field.current?.focus();
        return true;
      default:
        return false;
    }
  }

  function onInputChange(event: ChangeEvent<HTMLTextAreaElement>) {
    const text = event.target.value;
    setInput(text);
    fitFieldHeight(event.target);
    onKeystroke();
    if (text.trim() !== "") knowPaths();
    followMention(text, event.target.selectionStart);
  }

  function onInputSelect(event: SyntheticEvent<HTMLTextAreaElement>) {
    const element = event.currentTarget;
    followMention(element.value, element.selectionStart);
  }

  function onInputKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (picker?.by === "mention" && pickerKey(event)) return;
    if (event.key !== "Enter" || event.shiftKey) return;
    // Enter that ends an input method's composition commits the composed text; it is not a send.
    if (event.nativeEvent.isComposing) return;
    event.preventDefault();
    void send();
  }

  function toggleAttach() {
    pick({ type: "attachButton" });
    if (picker?.by === "button") field.current?.focus();
  }

  async function send() {
    const text = input;
    const paths = attached;
    if (text.trim() === "" || busy || reading) return;
    closePicker();
    let taken = false;
    const sending = onSend(text, paths, () => {
      taken = true;
      // A reply's Apply may add files before the next message is typed.
      knownFor.current = null;
      // What was typed while the files were read stays for the next message.
      setInput((current) => (current.startsWith(text) ? current.slice(text.length) : current));
      setAttached((current) => current.filter((path) => !paths.includes(path)));
    });
    if (taken || paths.length === 0) return;
    setReading(true);
    try {
      await sending;
    } finally {
      setReading(false);
    }
  }

  const mentionOpen = picker?.by === "mention";
  return (
    <div className="chat-compose">
      {picker !== null && (
        <FilePicker
          listId={listId}
          matches={matches}
          loading={listing.state === "loading"}
          failure={listing.state === "failed" ? listing.text : null}
          highlight={highlight}
          search={
            picker.by === "button"
              ? {
                  value: picker.search,
                  onChange: (value) => pick({ type: "search", value }),
                  onKeyDown: (event) => void pickerKey(event),
                  onBlur: closePicker,
                }
              : undefined
          }
          onChoose={choose}
        />
      )}
      {attached.length > 0 && (
        <AttachmentChips
          paths={attached}
          onRemove={(path) => setAttached(attached.filter((other) => other !== path))}
        />
      )}
      <div className="chat-input-wrap">
        <button
          type="button"
          className="icon-btn ghost"
          aria-label="Attach file"
          title="Attach file"
          aria-expanded={picker?.by === "button"}
          // The field keeps the focus: the list it may be showing closes by this button alone.
          onMouseDown={(event) => event.preventDefault()}
          onClick={toggleAttach}
        >
          <Paperclip size={16} />
        </button>
        <textarea
          ref={field}
          rows={1}
          value={input}
          placeholder="Ask the agent to edit a file, explain code, write tests…"
          role={mentionOpen ? "combobox" : undefined}
          aria-expanded={mentionOpen ? true : undefined}
          aria-controls={mentionOpen ? listId : undefined}
          aria-activedescendant={
            mentionOpen && matches.shown.length > 0 ? pickerOptionId(listId, highlight) : undefined
          }
          onChange={onInputChange}
          onSelect={onInputSelect}
          onKeyDown={onInputKeyDown}
          onBlur={() => {
            if (picker?.by === "mention") closePicker();
          }}
        />
        {busy ? (
          <button key="stop" type="button" className="icon-btn" aria-label="Stop" onClick={onStop}>
            <Square size={14} />
          </button>
        ) : (
          <button
            key="send"
            type="button"
            className="icon-btn"
            aria-label="Send"
            disabled={input.trim() === "" || reading}
            onClick={() => void send()}
          >
            <Send size={16} />
          </button>
        )}
      </div>
      <AttachSuggestions paths={suggestions} onAttach={attachSuggested} />
    </div>
  );
}
