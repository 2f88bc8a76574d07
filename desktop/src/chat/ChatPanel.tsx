import { History, SquarePen } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent } from "react";
import { keptConversationsOf, useAppServices } from "../appServices";
import { ConversationHistory } from "./ConversationHistory";
import { EARLIER_ENTRY } from "./keptEntries";
import { ChatController } from "./ChatController";
import { ChatInput, type SendMessage } from "./ChatInput";
import { ChatMessageRow } from "./ChatMessageRow";
import { ChatStatus } from "./ChatStatus";
import { Keystrokes } from "./keystrokes";
import { LiveReplyRow } from "./LiveReplyRow";
import { RateWarning } from "./RateWarning";
import { RetryButton } from "./RetryButton";
import { RaiseButton } from "./RaiseButton";
import { raisedMaxTokens } from "../agent";
import { contextFigure } from "./contextFigure";
import { usageTotal, type ChatMessage } from "./chatTranscript";
import { usePanelVisible } from "../panelShared/panelVisibility";
import "./chat.css";

/**
 * A transcript draws at most its last this many entries, and as many more each time the user asks
 * for earlier ones: a kept conversation of a few hundred long replies, drawn whole, held the
 * window for seconds before its first frame.
 */
export const ENTRIES_PER_PAGE = 50;

export interface ChatPanelProps {
  projectRoot: string;
  /** Makes another folder the project folder, asking first; false when it stayed as it was. */
  onOpenFolder?: (folder: string) => Promise<boolean>;
}

export function ChatPanel({ projectRoot, onOpenFolder }: ChatPanelProps) {
  const services = useAppServices();
  const { agent, keys, questions, fileChanges, core, now } = services;
  const kept = keptConversationsOf(services);
  const visible = usePanelVisible();
  const [chat] = useState(
    () =>
      new ChatController({
        agent,
        keys,
        files: core,
        fileChanges,
        questions,
        now,
        kept: { store: kept, secrets: () => keys.loadApiKeys().map((record) => record.key) },
      }),
  );
  const { messages, busy, live, error, failedTurn, keptNotice, transcript } = useSyncExternalStore(
    chat.subscribe,
    chat.getSnapshot,
  );
  const { keep } = useSyncExternalStore(kept.subscribe, kept.getSnapshot);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [keystrokes] = useState(() => new Keystrokes());
  const scroller = useRef<HTMLDivElement>(null);
  // Whether a growing reply keeps the transcript at its end: until the user scrolls up, and again
  // once they scroll back down to the end.
  const following = useRef(true);
  const lastScrollTop = useRef(0);
  const end = useRef<HTMLDivElement>(null);
  // What the end mark was last scrolled to. The panel lives on behind other views; a reply that
  // landed meanwhile is scrolled to when it shows again, and otherwise its scroll stays as it was.
  const scrolledTo = useRef<{ messages: ChatMessage[]; busy: boolean } | null>(null);

  useEffect(() => chat.connect(), [chat]);

  // A reply that starts keeps the end in view until the user scrolls away from it.
  useLayoutEffect(() => {
    if (live !== null) following.current = true;
  }, [live]);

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

  useEffect(() => {
    if (!visible) return;
    const seen = scrolledTo.current;
    if (seen && seen.messages === messages && seen.busy === busy) return;
    scrolledTo.current = { messages, busy };
    // Engines without layout (the test DOM) have no scrollIntoView.
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, busy, visible]);

  const send = useCallback<SendMessage>(
    (input, paths, accepted) => chat.send(projectRoot, input, paths, accepted),
    [chat, projectRoot],
  );
  const retry = useCallback(() => chat.retry(), [chat]);
  const raise = useCallback((index?: number) => void chat.raiseAndRetry(index), [chat]);
  const newChat = useCallback(() => void chat.newChat(), [chat]);
  const askAgain = useCallback((index: number) => chat.askAgain(projectRoot, index), [chat, projectRoot]);
  const apply = useCallback((index: number) => chat.apply(projectRoot, index), [chat, projectRoot]);
  const undo = useCallback((index: number) => chat.undo(index), [chat]);
  const showError = useCallback((text: string) => chat.showError(text), [chat]);
  const stop = useCallback(
    (event: MouseEvent<HTMLButtonElement>) => {
      // The second click of a double click on Send lands on Stop, which has taken its place.
      if (event.detail > 1) return;
      chat.stop();
    },
    [chat],
  );

  const totalUsage = useMemo(() => usageTotal(messages), [messages]);
  // Read on every drawing: a key raised or changed in Settings shows when the chat shows again.
  const activeKey = keys.getActiveKey();
  const raiseTo = activeKey === undefined ? undefined : raisedMaxTokens(activeKey);
  const context = contextFigure(messages, activeKey);
  const lastIndex = messages.length - 1;
  // The first entry drawn, for this transcript; entries added at its end are drawn as they come.
  const [drawn, setDrawn] = useState({ transcript, from: Math.max(0, messages.length - ENTRIES_PER_PAGE) });
  if (drawn.transcript !== transcript) setDrawn({ transcript, from: Math.max(0, messages.length - ENTRIES_PER_PAGE) });
  const from = drawn.transcript === transcript ? drawn.from : Math.max(0, messages.length - ENTRIES_PER_PAGE);
  const showEarlier = () => {
    // Earlier entries come in above what is read now; the transcript is not pulled to its end.
    following.current = false;
    setDrawn({ transcript, from: Math.max(0, from - ENTRIES_PER_PAGE) });
  };

  return (
    <div className="panel chat-panel">
      <header className="panel-header">
        <h2>Chat</h2>
        <ChatStatus keystrokes={keystrokes} usage={totalUsage} context={context} />
        {keep && (
          <button
            type="button"
            className="ghost-btn chat-history-toggle"
            aria-expanded={historyOpen}
            disabled={busy}
            onClick={() => setHistoryOpen((open) => !open)}
          >
            <History size={14} aria-hidden="true" />
            History
          </button>
        )}
        <button type="button" className="ghost-btn chat-new" disabled={busy} onClick={() => void chat.newChat()}>
          <SquarePen size={14} aria-hidden="true" />
          New chat
        </button>
      </header>
      {keep && historyOpen && (
        <ConversationHistory
          store={kept}
          folder={projectRoot}
          questions={questions}
          onOpen={(conversation) => chat.reopen(conversation)}
          {...(onOpenFolder !== undefined && { onOpenFolder })}
          onDeleted={(id) => chat.forgetKept(id)}
          onClose={() => setHistoryOpen(false)}
        />
      )}
      <div ref={scroller} className="chat-messages" hidden={keep && historyOpen} onScroll={onScroll}>
        {from > 0 && (
          <button type="button" className="ghost-btn chat-earlier" onClick={showEarlier}>
            {earlierLabel(from)}
          </button>
        )}
        {/* The transcript only grows, and a reopened one's earlier entries come into places held
            for them, so a position names an entry for good. */}
        {messages.slice(from).map((entry, offset) =>
          entry === EARLIER_ENTRY ? null : (
            <ChatMessageRow
              key={from + offset}
              entry={entry}
              index={from + offset}
              onApply={apply}
              onUndo={undo}
              onAskAgain={askAgain}
              raiseTo={from + offset === lastIndex ? raiseTo : undefined}
              raiseDisabled={busy}
              onRaise={raise}
            />
          ),
        )}
        {live !== null && (
          <LiveReplyRow
            stream={live.stream}
            whole={live.whole}
            startedAt={live.startedAt}
            looks={live.looks}
            onGrow={followEnd}
          />
        )}
        <div ref={end} />
      </div>
      <footer className="chat-footer">
        {keptNotice !== null && <p className="chat-notice chat-kept-notice">{keptNotice}</p>}
        {error !== null && <p className="error-text chat-error">{error}</p>}
        {failedTurn !== null && failedTurn.text === error && (
          <div className="chat-error-actions">
            {failedTurn.tooLong !== "conversation" && (
              <RetryButton key={failedTurn.readyAt ?? 0} readyAt={failedTurn.readyAt} onRetry={retry} />
            )}
            {failedTurn.cutOffAt !== undefined && raiseTo !== undefined && (
              <RaiseButton maxTokens={raiseTo} disabled={busy} onRaise={raise} />
            )}
            {failedTurn.tooLong !== undefined && (
              <button type="button" className="ghost-btn" disabled={busy} onClick={newChat}>
                <SquarePen size={14} aria-hidden="true" />
                New chat
              </button>
            )}
          </div>
        )}
        <RateWarning keystrokes={keystrokes} />
        <ChatInput
          projectRoot={projectRoot}
          busy={busy}
          onSend={send}
          onStop={stop}
          onError={showError}
          onKeystroke={keystrokes.record}
        />
        <p className="chat-hint">Shift+Enter for new line · Keys stay on this device</p>
      </footer>
    </div>
  );
}

function earlierLabel(hidden: number): string {
  const shown = Math.min(hidden, ENTRIES_PER_PAGE);
  return shown === hidden
    ? `Show ${hidden === 1 ? "the earlier message" : `the ${String(hidden)} earlier messages`}`
    : `Show ${String(shown)} earlier messages (${String(hidden)} not shown)`;
}
