import { SquarePen } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useAppServices } from "../appServices";
import { failureText } from "../bridge";
import { ProviderError, REQUEST_STOPPED, type ProviderMessage } from "../providers";
import { usePanelVisible } from "../shell/panelVisibility";
import { applyEdits, undoSummary, undoWrites } from "./applyUndo";
import { composeMessage, readAttachments, type AttachedFile } from "./attachments";
import { ChatInput, type SendMessage } from "./ChatInput";
import { ChatMessageRow } from "./ChatMessageRow";
import { ChatStatus } from "./ChatStatus";
import { askAgainRefusal, askAgainRequest, withEditWarnings } from "./editWarnings";
import { Keystrokes } from "./keystrokes";
import { LiveReplyRow } from "./LiveReplyRow";
import { ReplyStream } from "./replyStream";
import { unfinishedText } from "./streamingView";
import { RateWarning } from "./RateWarning";
import { RetryButton } from "./RetryButton";
import {
  AGENT_REQUEST_FAILED,
  COULD_NOT_APPLY_EDIT,
  assistantEntry,
  attachedContents,
  historyOf,
  otherFolderMessage,
  stoppedEntry,
  unfinishedEntry,
  usageTotal,
  userEntry,
  welcomeMessage,
  type ChatMessage,
} from "./chatTranscript";
import "./chat.css";

const COULD_NOT_ATTACH = "Could not attach the files";
const NEW_CHAT = "new-chat";
const CANCEL = "cancel";
const NEW_CHAT_QUESTION =
  "Start a new chat? Changes applied in this one can no longer be undone from here.";

/** A turn that failed, as it was sent, to send again; and the error text it failed with. */
interface FailedTurn {
  text: string;
  root: string;
  history: ProviderMessage[];
  instruction: string;
  /** When the wait the provider named runs out (clock milliseconds). */
  readyAt?: number;
  /** The id of the entry that holds what had arrived before the failure; the retry replaces it. */
  partialId?: string;
}

/** The reply being awaited. */
interface LiveReply {
  stream: ReplyStream;
  /** The key asks for whole replies. */
  whole: boolean;
  startedAt: number;
  root: string;
  /** The entry this answer takes the place of once its text arrives (a failed part, retried). */
  replaces?: string;
}

/** The transcript without the entry `id`, unless Apply or Undo made it one to keep. */
function withoutPartial(shown: ChatMessage[], id: string | undefined): ChatMessage[] {
  if (id === undefined) return shown;
  return shown.filter((entry) => entry.id !== id || entry.written !== undefined || entry.working !== undefined);
}

function withoutUndoSummary(entry: ChatMessage): ChatMessage {
  const next = { ...entry };
  delete next.undoSummary;
  return next;
}

export function ChatPanel({ projectRoot }: { projectRoot: string }) {
  const { agent, keys, questions, fileChanges, core } = useAppServices();
  const visible = usePanelVisible();
  const [messages, setMessages] = useState<ChatMessage[]>([welcomeMessage]);
  const [busy, setBusy] = useState(false);
  // Shown from the send until the answer's entry is in the transcript (after a Stop too, while
  // the stopped part's files are read), so the row never blinks out in between.
  const [live, setLive] = useState<LiveReply | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Retry belongs to the error line's text: whatever replaces or clears that text takes it away.
  const [failedTurn, setFailedTurn] = useState<FailedTurn | null>(null);
  const [keystrokes] = useState(() => new Keystrokes());
  // Answers that arrive after the panel was left are dropped. The ref also guards against a second
  // send within one event, before the busy state has been drawn, and tells a stopped request's
  // late failure from the running one's.
  const mounted = useRef(false);
  const running = useRef<AbortController | null>(null);
  // The entries whose Apply or Undo runs, by position: a second press in the same event, before
  // the entry's state is drawn, must not start another.
  const working = useRef(new Set<number>());
  // A send is reading its attached files; nothing else may be sent meanwhile. So is a stopped
  // reply whose edited files are read before its entry is added.
  const reading = useRef(false);
  const liveReply = useRef<LiveReply | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  // Whether a growing reply keeps the transcript at its end: until the user scrolls up, and again
  // once they scroll back down to the end.
  const following = useRef(true);
  const lastScrollTop = useRef(0);
  // The transcript as last drawn, for the handlers, which stay the same from one draw to the next.
  const transcript = useRef(messages);
  const end = useRef<HTMLDivElement>(null);
  // Counts New chat presses: an Apply, an Undo or a send that was under way when the transcript was
  // started again must not land in the new one.
  const conversation = useRef(0);
  // What the end mark was last scrolled to. The panel lives on behind other views; a reply that
  // landed meanwhile is scrolled to when it shows again, and otherwise its scroll stays as it was.
  const scrolledTo = useRef<{ messages: ChatMessage[]; busy: boolean } | null>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      liveReply.current?.stream.dispose();
    };
  }, []);

  const showLive = useCallback((next: LiveReply | null) => {
    if (liveReply.current !== next) liveReply.current?.stream.dispose();
    liveReply.current = next;
    setLive(next);
  }, []);

  const followEnd = useCallback(() => {
    if (following.current) end.current?.scrollIntoView?.({ block: "end" });
  }, []);

  const onScroll = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    // The reply growing and scrolls to the end only ever move down; a move up is the user's.
    if (element.scrollTop < lastScrollTop.current - 1) following.current = false;
    if (element.scrollHeight - element.scrollTop - element.clientHeight < 8) following.current = true;
    lastScrollTop.current = element.scrollTop;
  }, []);

  useLayoutEffect(() => {
    transcript.current = messages;
  }, [messages]);

  useEffect(() => {
    if (!visible) return;
    const seen = scrolledTo.current;
    if (seen && seen.messages === messages && seen.busy === busy) return;
    scrolledTo.current = { messages, busy };
    // Engines without layout (the test DOM) have no scrollIntoView.
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, busy, visible]);

  const runTurn = useCallback(
    async (
      root: string,
      history: ProviderMessage[],
      instruction: string,
      request: AbortController,
      replaces?: string,
    ) => {
      const stream = new ReplyStream();
      const reply: LiveReply = {
        stream,
        whole: keys.getActiveKey()?.streamReplies !== true,
        startedAt: Date.now(),
        root,
        replaces,
      };
      showLive(reply);
      following.current = true;
      let replaced = false;
      const onText = (piece: string) => {
        if (running.current !== request) return;
        stream.append(piece);
        if (replaced || replaces === undefined) return;
        // The retried answer takes the failed part's place as soon as it has something to show.
        replaced = true;
        setMessages((shown) => withoutPartial(shown, replaces));
      };
      try {
        const answer = await agent.runAgentTurn(root, history, instruction, request.signal, onText);
        if (!mounted.current || running.current !== request) return;
        const now = Date.now();
        setMessages((shown) => {
          // What was sent is the transcript as it stands: the history and the turn's own message.
          const sent = withoutPartial(shown, replaces);
          return [...sent, withEditWarnings(assistantEntry(answer, now, root, attachedContents(sent, root)), sent, root)];
        });
      } catch (failure) {
        if (!mounted.current || running.current !== request) return;
        const text = failureText(failure) ?? AGENT_REQUEST_FAILED;
        setError(text);
        const turn: FailedTurn = { text, root, history, instruction };
        if (failure instanceof ProviderError && failure.retryAfterSeconds !== undefined) {
          turn.readyAt = Date.now() + failure.retryAfterSeconds * 1000;
        }
        // What had arrived stays, marked with the error; a failure before any text keeps the
        // earlier part, if this was its retry.
        const arrived = stream.text();
        if (arrived !== "") {
          const partial = unfinishedEntry(unfinishedText(arrived), text, Date.now(), root);
          turn.partialId = partial.id;
          setMessages((shown) => [...withoutPartial(shown, replaces), partial]);
        } else if (replaces !== undefined) {
          turn.partialId = replaces;
        }
        setFailedTurn(turn);
      } finally {
        if (running.current === request) {
          running.current = null;
          if (mounted.current) {
            setBusy(false);
            showLive(null);
          }
        }
      }
    },
    [agent, keys, showLive],
  );

  const send = useCallback<SendMessage>(
    async (input, paths, accepted) => {
      const text = input.trim();
      if (text === "" || running.current || reading.current) return;
      const root = projectRoot;
      const started = conversation.current;
      let files: AttachedFile[] = [];
      if (paths.length > 0) {
        // The files are read as they are now; one that cannot be read stops the send, and the
        // text and the chips stay for another try.
        reading.current = true;
        setError(null);
        try {
          files = await readAttachments(root, paths);
        } catch (failure) {
          if (mounted.current) setError(failureText(failure) ?? COULD_NOT_ATTACH);
          return;
        } finally {
          reading.current = false;
        }
        // After a New chat meanwhile, the text and the chips stay in the field, unsent.
        if (!mounted.current || running.current || conversation.current !== started) return;
      }
      accepted();
      const history = historyOf(transcript.current);
      const entry = userEntry(text, Date.now(), root, files);
      setMessages((shown) => [...shown, entry]);
      const request = new AbortController();
      running.current = request;
      setBusy(true);
      setError(null);
      void runTurn(root, history, composeMessage(text, files), request);
    },
    [projectRoot, runTurn],
  );

  // The same history and message again; the user entry is in the transcript already.
  const retry = useCallback(() => {
    const turn = failedTurn;
    if (turn === null || running.current || reading.current) return;
    const request = new AbortController();
    running.current = request;
    setBusy(true);
    setError(null);
    setFailedTurn(null);
    void runTurn(turn.root, turn.history, turn.instruction, request, turn.partialId);
  }, [failedTurn, runTurn]);

  // The reply's instruction again, as a new user entry with the files the model wrote blind
  // attached as they are now; the old reply stays.
  const askAgain = useCallback(
    (index: number) => {
      const request = askAgainRequest(transcript.current, index);
      if (request === undefined || running.current || reading.current) return;
      const refusal = askAgainRefusal(request);
      if (refusal !== undefined) {
        setError(refusal);
        return;
      }
      void send(request.text, request.paths, () => {});
    },
    [send],
  );

  const totalUsage = useMemo(() => usageTotal(messages), [messages]);

  // The request may never answer; Stop gives the panel back at once. The user entry stays, and
  // the request, already sent, still counts against the key's limit. What had arrived of the
  // reply stays as its entry, with the edits closed before the stop.
  const stop = useCallback(
    (event: MouseEvent<HTMLButtonElement>) => {
      // The second click of a double click on Send lands on Stop, which has taken its place.
      if (event.detail > 1) return;
      const request = running.current;
      if (!request) return;
      running.current = null;
      request.abort();
      setBusy(false);
      const reply = liveReply.current;
      const arrived = reply?.stream.text() ?? "";
      if (reply === null || arrived === "") {
        showLive(null);
        setError(REQUEST_STOPPED);
        return;
      }
      const started = conversation.current;
      reading.current = true;
      void agent.stoppedTurnReply(reply.root, arrived)
        .then((partial) => {
          if (!mounted.current || conversation.current !== started) return;
          const now = Date.now();
          setMessages((shown) => {
            const sent = withoutPartial(shown, reply.replaces);
            const entry = stoppedEntry(partial, now, reply.root, attachedContents(sent, reply.root));
            return [...sent, withEditWarnings(entry, sent, reply.root)];
          });
        })
        .finally(() => {
          reading.current = false;
          if (mounted.current && liveReply.current === reply) showLive(null);
        });
    },
    [agent, showLive],
  );

  const updateEntry = useCallback((index: number, change: (entry: ChatMessage) => ChatMessage) => {
    setMessages((shown) => shown.map((entry, position) => (position === index ? change(entry) : entry)));
  }, []);

  // Not guarded by the busy flag and leaves the error line alone when it starts. Each file is read
  // just before it is written, so Undo can put it back.
  const apply = useCallback(
    async (index: number) => {
      const entry = transcript.current[index];
      if (!entry?.edits || entry.edits.length === 0 || entry.applied || working.current.has(index)) return;
      // The proposal and its difference came from that folder's files; writing them into another
      // folder under the same paths would overwrite files nobody has looked at.
      if (entry.projectRoot !== undefined && entry.projectRoot !== projectRoot) {
        setError(otherFolderMessage(entry.projectRoot));
        return;
      }
      const root = projectRoot;
      const started = conversation.current;
      const entries = working.current;
      entries.add(index);
      updateEntry(index, (shown) => ({ ...withoutUndoSummary(shown), working: "apply" }));
      const outcome = await applyEdits(core, root, entry.edits, (path) => fileChanges.notify({ root, path }));
      entries.delete(index);
      if (!mounted.current || conversation.current !== started) return;
      updateEntry(index, (shown) => {
        // An Apply after one that stopped part way adds its writes after the earlier ones, so
        // Undo, going backwards, still ends with what the files held before the first.
        const files = [...(shown.written?.files ?? []), ...outcome.written];
        const next: ChatMessage = { ...shown, working: undefined, written: undefined };
        if (files.length > 0) next.written = { root, files };
        if (outcome.failure === undefined) next.applied = true;
        return next;
      });
      if (outcome.failure !== undefined) setError(failureText(outcome.failure) ?? COULD_NOT_APPLY_EDIT);
    },
    [projectRoot, updateEntry, fileChanges, core],
  );

  // In the folder the writes went to, whichever folder is open now.
  const undo = useCallback(
    async (index: number) => {
      const record = transcript.current[index]?.written;
      if (!record || working.current.has(index)) return;
      const started = conversation.current;
      const entries = working.current;
      entries.add(index);
      updateEntry(index, (shown) => ({ ...shown, working: "undo" }));
      const outcome = await undoWrites(core, record, (path) => fileChanges.notify({ root: record.root, path }));
      entries.delete(index);
      if (!mounted.current || conversation.current !== started) return;
      updateEntry(index, (shown) => {
        const next: ChatMessage = { ...shown, working: undefined, applied: undefined, written: undefined };
        if (outcome.left.length > 0) next.written = { root: record.root, files: outcome.left };
        next.undoSummary = undoSummary(outcome);
        return next;
      });
      if (outcome.problems.length > 0) setError(outcome.problems.join(" "));
    },
    [updateEntry, fileChanges, core],
  );

  // Starts again from the welcome entry. Undo records go with the transcript, so when there are
  // any (or an Apply or Undo is still writing), the user is asked first.
  const newChat = useCallback(async () => {
    if (running.current) return;
    const undoable = transcript.current.some(
      (entry) => entry.written !== undefined || entry.working !== undefined,
    );
    if (undoable) {
      const answer = await questions.ask({
        text: NEW_CHAT_QUESTION,
        answers: [
          { id: NEW_CHAT, label: "New chat", primary: true },
          { id: CANCEL, label: "Cancel" },
        ],
        cancel: CANCEL,
        focus: CANCEL,
      });
      // A request may have been sent while the question was open.
      if (answer !== NEW_CHAT || !mounted.current || running.current) return;
    }
    conversation.current++;
    working.current = new Set();
    transcript.current = [welcomeMessage];
    setMessages([welcomeMessage]);
    setError(null);
    setFailedTurn(null);
  }, [questions]);

  return (
    <div className="panel chat-panel">
      <header className="panel-header">
        <h2>Chat</h2>
        <ChatStatus keystrokes={keystrokes} usage={totalUsage} />
        <button type="button" className="ghost-btn chat-new" disabled={busy} onClick={() => void newChat()}>
          <SquarePen size={14} aria-hidden="true" />
          New chat
        </button>
      </header>
      <div ref={scroller} className="chat-messages" onScroll={onScroll}>
        {/* The transcript only grows, so a position names an entry for good. */}
        {messages.map((entry, index) => (
          <ChatMessageRow
            key={index}
            entry={entry}
            index={index}
            onApply={apply}
            onUndo={undo}
            onAskAgain={askAgain}
          />
        ))}
        {live !== null && (
          <LiveReplyRow stream={live.stream} whole={live.whole} startedAt={live.startedAt} onGrow={followEnd} />
        )}
        <div ref={end} />
      </div>
      <footer className="chat-footer">
        {error !== null && <p className="error-text chat-error">{error}</p>}
        {failedTurn !== null && failedTurn.text === error && (
          <RetryButton key={failedTurn.readyAt ?? 0} readyAt={failedTurn.readyAt} onRetry={retry} />
        )}
        <RateWarning keystrokes={keystrokes} />
        <ChatInput
          projectRoot={projectRoot}
          busy={busy}
          onSend={send}
          onStop={stop}
          onError={setError}
          onKeystroke={keystrokes.record}
        />
        <p className="chat-hint">Shift+Enter for new line · Keys stay on this device</p>
      </footer>
    </div>
  );
}
