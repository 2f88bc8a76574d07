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

/**
 * About as much text as a tall window shows, in characters, a bubble counting as some text of its
 * own. A transcript put in whole (a kept conversation reopened) draws its last entries up to this
 * first, and the rest of its page as much again a frame at a time, above what is in view: its
 * first frame then costs what a screenful costs, not what a page of long replies does, and no
 * frame after it holds the window for longer.
 */
const SCREENFUL_TEXT = 6000;
const ENTRY_TEXT = 300;

/** Where a transcript's page starts: its last entries, as many as a page draws. */
function pageStart(messages: readonly ChatMessage[]): number {
  return Math.max(0, messages.length - ENTRIES_PER_PAGE);
}

/**
 * Where a screenful of the entries before `end` starts, going no further back than `limit`, nor
 * past an entry still on its way (it is drawn once it is in).
 */
function screenfulStart(messages: readonly ChatMessage[], end: number, limit: number): number {
  let text = 0;
  for (let at = end - 1; at >= limit; at--) {
    if (messages[at] === EARLIER_ENTRY) return at + 1;
    text += ENTRY_TEXT + messages[at].content.length;
    // A card with its difference stands as tall as a few bubbles.
    text += 4 * ENTRY_TEXT * (messages[at].previews?.length ?? 0);
    if (text >= SCREENFUL_TEXT) return at;
  }
  return limit;
}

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
  const scrolledTo = useRef<{ last: ChatMessage | undefined; length: number; busy: boolean } | null>(null);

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
    const last = messages.at(-1);
    // Entries changed above the end (a card applied, a reopened conversation's earlier entries
    // come in) leave the user where they read.
    if (seen && seen.last === last && seen.length === messages.length && seen.busy === busy) return;
    scrolledTo.current = { last, length: messages.length, busy };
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
  // A transcript put in whole draws less than its page at first: `page` is where its page starts.
  const [drawn, setDrawn] = useState(() => ({ transcript, from: pageStart(messages), page: pageStart(messages) }));
  const opened =
    drawn.transcript === transcript
      ? drawn
      : { transcript, from: screenfulStart(messages, messages.length, pageStart(messages)), page: pageStart(messages) };
  if (opened !== drawn) setDrawn(opened);
  const { from, page } = opened;
  const showEarlier = () => {
    // Earlier entries come in above what is read now; the transcript is not pulled to its end.
    following.current = false;
    setDrawn({ transcript, from: Math.max(0, from - ENTRIES_PER_PAGE), page });
  };
  // The rest of a transcript's first page, above what is in view, once its first screenful is on
  // the screen: two frames on, so that it neither holds that frame up nor lands in the one right
  // after it; then two screenfuls a frame.
  const fromBottom = useRef<number | null>(null);
  useEffect(() => {
    if (from <= page) return;
    const first = drawn.transcript === transcript && from === screenfulStart(messages, messages.length, page);
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      if (cancelled) return;
      const above = screenfulStart(messages, from, page);
      const next = first ? above : screenfulStart(messages, above, page);
      // An entry still on its way: the steps go on once it is in.
      if (next === from) return;
      const element = scroller.current;
      fromBottom.current = element === null ? null : element.scrollHeight - element.scrollTop;
      setDrawn((now) => (now.transcript === transcript && now.from === from ? { ...now, from: next } : now));
    };
    let handle = requestAnimationFrame(() => {
      if (first) handle = requestAnimationFrame(step);
      else timer = setTimeout(step, 0);
    });
    return () => {
      cancelled = true;
      cancelAnimationFrame(handle);
      clearTimeout(timer);
    };
  }, [from, page, transcript, messages, drawn.transcript]);
  // A transcript put in whole shows its end from its first frame, not after scrolling down to it.
  useLayoutEffect(() => {
    following.current = true;
    if (!visible) return;
    end.current?.scrollIntoView?.({ block: "end" });
    scrolledTo.current = { last: messages.at(-1), length: messages.length, busy };
    // Only a new transcript; what it holds then is followed as it changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [transcript]);
  // Entries drawn above keep what was in view where it was: the end, unless the user scrolled up.
  useLayoutEffect(() => {
    const element = scroller.current;
    const distance = fromBottom.current;
    fromBottom.current = null;
    if (element === null || distance === null) return;
    if (following.current) end.current?.scrollIntoView?.({ block: "end" });
    else element.scrollTop = element.scrollHeight - distance;
  }, [from]);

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
