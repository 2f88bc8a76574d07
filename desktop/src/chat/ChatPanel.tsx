import { Bot, LoaderCircle, Send, Square, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState, type ChangeEvent, type KeyboardEvent, type MouseEvent } from "react";
import { useAppServices } from "../appServices";
import { failureText } from "../bridge";
import { REQUEST_STOPPED } from "../providers";
import { ChatMessageRow } from "./ChatMessageRow";
import { RateMeter } from "./RateMeter";
import { StatusPill } from "../shell/StatusPill";
import {
  AGENT_REQUEST_FAILED,
  COULD_NOT_APPLY_EDIT,
  assistantEntry,
  historyOf,
  otherFolderMessage,
  userEntry,
  welcomeMessage,
  writeEdits,
  type ChatMessage,
} from "./chatTranscript";
import { rateFigures } from "./rateFigures";
import "./chat.css";

const FIELD_MIN_HEIGHT = 36;
const FIELD_MAX_HEIGHT = 160;

/** Fits the field to its text between the two limits; beyond the upper one it scrolls. */
function fitFieldHeight(field: HTMLTextAreaElement): void {
  field.style.height = "auto";
  const height = Math.min(Math.max(field.scrollHeight, FIELD_MIN_HEIGHT), FIELD_MAX_HEIGHT);
  field.style.height = `${height}px`;
}

export function ChatPanel({ projectRoot }: { projectRoot: string }) {
  const { keys, limiter, agent } = useAppServices();
  const [messages, setMessages] = useState<ChatMessage[]>([welcomeMessage]);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Answers that arrive after the panel was left are dropped. The ref also guards against a second
  // send within one event, before the busy state has been drawn, and tells a stopped request's
  // late failure from the running one's.
  const mounted = useRef(false);
  const running = useRef<AbortController | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    // Engines without layout (the test DOM) have no scrollIntoView.
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, busy]);

  const rate = rateFigures(keys, limiter);

  function onInputChange(event: ChangeEvent<HTMLTextAreaElement>) {
    setInput(event.target.value);
    fitFieldHeight(event.target);
  }

  function onInputKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key !== "Enter" || event.shiftKey) return;
    // Enter that ends an input method's composition commits the composed text; it is not a send.
    if (event.nativeEvent.isComposing) return;
    event.preventDefault();
    void send();
  }

  async function send() {
    const text = input.trim();
    if (text === "" || running.current) return;
    const root = projectRoot;
    const history = historyOf(messages);
    setMessages((transcript) => [...transcript, userEntry(text, Date.now(), root)]);
    setInput("");
    if (field.current) field.current.style.height = `${FIELD_MIN_HEIGHT}px`;
    const request = new AbortController();
    running.current = request;
    setBusy(true);
    setError(null);
    try {
      const reply = await agent.runAgentTurn(root, history, text, request.signal);
      if (!mounted.current || running.current !== request) return;
      setMessages((transcript) => [...transcript, assistantEntry(reply, Date.now(), root)]);
    } catch (failure) {
      if (!mounted.current || running.current !== request) return;
      setError(failureText(failure) ?? AGENT_REQUEST_FAILED);
    } finally {
      if (running.current === request) {
        running.current = null;
        if (mounted.current) setBusy(false);
      }
    }
  }

  // The request may never answer; Stop gives the panel back at once. The user entry stays, and
  // the request, already sent, still counts against the key's limit.
  function stop(event: MouseEvent<HTMLButtonElement>) {
    // The second click of a double click on Send lands on Stop, which has taken its place.
    if (event.detail > 1) return;
    const request = running.current;
    if (!request) return;
    running.current = null;
    request.abort();
    setBusy(false);
    setError(REQUEST_STOPPED);
  }

  // Not guarded by the busy flag and leaves the error line alone when it starts.
  async function apply(index: number) {
    const entry = messages[index];
    if (!entry?.edits || entry.edits.length === 0 || entry.applied) return;
    // The proposal and its difference came from that folder's files; writing them into another
    // folder under the same paths would overwrite files nobody has looked at.
    if (entry.projectRoot !== undefined && entry.projectRoot !== projectRoot) {
      setError(otherFolderMessage(entry.projectRoot));
      return;
    }
    try {
      await writeEdits(projectRoot, entry.edits);
      if (!mounted.current) return;
      setMessages((transcript) =>
        transcript.map((candidate, position) =>
          position === index ? { ...candidate, applied: true } : candidate,
        ),
      );
    } catch (failure) {
      if (!mounted.current) return;
      setError(failureText(failure) ?? COULD_NOT_APPLY_EDIT);
    }
  }

  return (
    <div className="panel chat-panel">
      <header className="panel-header">
        <h2>Chat</h2>
        <div className="panel-header-meta">
          <RateMeter count={rate.count} limit={rate.limit} percentage={rate.percentage} level={rate.level} />
          <StatusPill ready={rate.hasKey} />
        </div>
      </header>
      <div className="chat-messages">
        {/* The transcript only grows, so a position names an entry for good. */}
        {messages.map((entry, index) => (
          <ChatMessageRow key={index} entry={entry} onApply={() => void apply(index)} />
        ))}
        {busy && (
          <div className="chat-row is-assistant">
            <div className="chat-avatar is-assistant">
              <Bot size={14} />
            </div>
            <div className="chat-body">
              <div className="chat-bubble is-assistant">
                <LoaderCircle size={14} className="spin" />
              </div>
            </div>
          </div>
        )}
        <div ref={end} />
      </div>
      <footer className="chat-footer">
        {error !== null && <p className="error-text chat-error">{error}</p>}
        {rate.warn && (
          <div className="rate-warning">
            <TriangleAlert size={14} />
            Approaching rate limit — wait a moment before sending more.
          </div>
        )}
        <div className="chat-input-wrap">
          <textarea
            ref={field}
            rows={1}
            value={input}
            placeholder="Ask the agent to edit a file, explain code, write tests…"
            onChange={onInputChange}
            onKeyDown={onInputKeyDown}
          />
          {busy ? (
            <button key="stop" type="button" className="icon-btn" aria-label="Stop" onClick={stop}>
              <Square size={14} />
            </button>
          ) : (
            <button
              key="send"
              type="button"
              className="icon-btn"
              aria-label="Send"
              disabled={input.trim() === ""}
              onClick={() => void send()}
            >
              <Send size={16} />
            </button>
          )}
        </div>
        <p className="chat-hint">Shift+Enter for new line · Keys stay on this device</p>
      </footer>
    </div>
  );
}
