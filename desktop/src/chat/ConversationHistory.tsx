import { Trash2, X } from "lucide-react";
import { useEffect, useId, useState, useSyncExternalStore } from "react";
import type { ConversationSummary, LoadedPage, SearchMatch } from "../bridge/conversations";
import type { KeptConversations } from "../panelShared/keptConversations";
import type { Questions } from "../panelShared/questions";
import { FIRST_PAGE_ENTRIES } from "./keptEntries";
import "./history.css";

/** The pause after the last key before a search goes out. */
const SEARCH_PAUSE_MS = 250;
const DELETE = "delete";
const CANCEL = "cancel";

export function deleteConversationQuestion(title: string): string {
  return `Delete the kept conversation "${title}"?`;
}

export function turnsText(turns: number): string {
  return turns === 1 ? "1 turn" : `${turns} turns`;
}

function dateText(time: number): string {
  return new Date(time).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

/** What the list shows: this folder's conversations, or the matches of a search over all. */
type Shown =
  | { kind: "loading" }
  | { kind: "list"; conversations: ConversationSummary[] }
  | { kind: "matches"; matches: SearchMatch[] }
  | { kind: "failed"; text: string };

/**
 * The folder's kept conversations, newest first: one opens in place of the chat's, a row's bin
 * deletes it after a question. The search looks in every folder's; a match opens its
 * conversation, one in another folder once that folder is the project folder.
 */
export function ConversationHistory({
  store,
  folder,
  questions,
  onOpen,
  onOpenFolder,
  onDeleted,
  onClose,
}: {
  store: KeptConversations;
  folder: string;
  questions: Pick<Questions, "ask">;
  /** False when the chat stayed as it was (the user kept its Undo records). */
  /** A conversation's last page of entries; the chat loads the earlier ones. */
  onOpen: (conversation: LoadedPage) => Promise<boolean>;
  /**
   * Makes another folder the project folder (asking first); false when it stayed as it was.
   * Without it, a match in another folder only names its folder.
   */
  onOpenFolder?: (folder: string) => Promise<boolean>;
  onDeleted: (id: string) => void;
  onClose: () => void;
}) {
  const { keep } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const [query, setQuery] = useState("");
  const [shown, setShown] = useState<Shown>({ kind: "loading" });
  const [notice, setNotice] = useState<string | null>(null);
  // Bumped by a delete, so the list is read again.
  const [version, setVersion] = useState(0);
  const id = useId();

  useEffect(() => {
    let current = true;
    const words = query.trim();
    const failed = (failure: unknown) => {
      if (current) setShown({ kind: "failed", text: store.failed(failure) });
    };
    const said = (text: string | null) => {
      if (current && text !== null) setNotice(text);
    };
    if (words === "") {
      store.commands.list(folder).then((page) => {
        said(store.take(page.notice));
        if (current) setShown({ kind: "list", conversations: page.conversations });
      }, failed);
      return () => {
        current = false;
      };
    }
    const timer = setTimeout(() => {
      store.commands.search(words).then((found) => {
        said(store.take(found.notice));
        if (current) setShown({ kind: "matches", matches: found.matches });
      }, failed);
    }, SEARCH_PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [store, folder, query, version]);

  async function open(conversationId: string) {
    let loaded: LoadedPage;
    try {
      loaded = await store.commands.loadPage(conversationId, { last: FIRST_PAGE_ENTRIES });
    } catch (failure) {
      setShown({ kind: "failed", text: store.failed(failure) });
      return;
    }
    const text = store.take(loaded.notice);
    if (text !== null) setNotice(text);
    // The folder first: a conversation opened in another folder would write its edits there.
    if (loaded.folder !== folder && (onOpenFolder === undefined || !(await onOpenFolder(loaded.folder)))) return;
    if (await onOpen(loaded)) onClose();
  }

  async function remove(conversation: ConversationSummary) {
    const answer = await questions.ask({
      text: deleteConversationQuestion(conversation.title),
      answers: [
        { id: DELETE, label: "Delete", primary: true },
        { id: CANCEL, label: "Cancel" },
      ],
      cancel: CANCEL,
      focus: CANCEL,
    });
    if (answer !== DELETE) return;
    try {
      await store.commands.remove(conversation.id);
    } catch (failure) {
      setShown({ kind: "failed", text: store.failed(failure) });
      return;
    }
    onDeleted(conversation.id);
    setVersion((count) => count + 1);
  }

  if (!keep) return null;
  return (
    <section className="chat-history" aria-labelledby={`${id}-title`}>
      <div className="chat-history-head">
        <h3 id={`${id}-title`}>History</h3>
        <button type="button" className="ghost-btn" aria-label="Close history" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <input
        type="search"
        className="chat-history-search"
        aria-label="Search kept conversations"
        placeholder="Search all kept conversations"
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      {notice !== null && <p className="chat-notice">{notice}</p>}
      {shown.kind === "failed" && <p className="error-text">{shown.text}</p>}
      {shown.kind === "list" && shown.conversations.length === 0 && (
        <p className="chat-history-empty">No kept conversations in this folder yet.</p>
      )}
      {shown.kind === "list" && (
        <ul className="chat-history-list" aria-label="Kept conversations">
          {shown.conversations.map((conversation) => (
            <li key={conversation.id} className="chat-history-row">
              <button type="button" className="chat-history-open" onClick={() => void open(conversation.id)}>
                <span className="chat-history-title">{conversation.title}</span>
                <span className="chat-history-meta">
                  {dateText(conversation.updated)} · {turnsText(conversation.turns)}
                </span>
              </button>
              <button
                type="button"
                className="ghost-btn"
                aria-label={`Delete ${conversation.title}`}
                onClick={() => void remove(conversation)}
              >
                <Trash2 size={14} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      {shown.kind === "matches" && shown.matches.length === 0 && (
        <p className="chat-history-empty">No kept conversation holds these words.</p>
      )}
      {shown.kind === "matches" && (
        <ul className="chat-history-list" aria-label="Matches">
          {shown.matches.map((match) => (
            <li key={`${match.conversation}\n${match.entry}`} className="chat-history-row">
              {match.folder === folder || onOpenFolder !== undefined ? (
                <button type="button" className="chat-history-open" onClick={() => void open(match.conversation)}>
                  <MatchText match={match} />
                </button>
              ) : (
                // Opening it would mean changing the project folder, which nothing here can do.
                <div className="chat-history-open is-elsewhere">
                  <MatchText match={match} />
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function MatchText({ match }: { match: SearchMatch }) {
  return (
    <>
      <span className="chat-history-title">{match.title}</span>
      <span className="chat-history-meta">{match.folder}</span>
      <span className="chat-history-snippet">
        {match.snippet.map((piece, index) => (index % 2 === 1 ? <mark key={index}>{piece}</mark> : piece))}
      </span>
    </>
  );
}
