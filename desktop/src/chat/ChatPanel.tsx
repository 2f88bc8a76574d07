import { Bot, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { useAppServices } from "../appServices";
import { failureText } from "../bridge";
import type { ProviderMessage } from "../providers";
import { REQUEST_STOPPED } from "../providers";
import { composeMessage, readAttachments, type AttachedFile } from "./attachments";
import { ChatInput, type SendMessage } from "./ChatInput";
import { ChatMessageRow } from "./ChatMessageRow";
import { ChatStatus } from "./ChatStatus";
import { Keystrokes } from "./keystrokes";
import { RateWarning } from "./RateWarning";
import {
  AGENT_REQUEST_FAILED,
  COULD_NOT_APPLY_EDIT,
  assistantEntry,
  attachedContents,
  historyOf,
  otherFolderMessage,
  userEntry,
  welcomeMessage,
  writeEdits,
  type ChatMessage,
} from "./chatTranscript";
import "./chat.css";

const COULD_NOT_ATTACH = "Could not attach the files";

export function ChatPanel({ projectRoot }: { projectRoot: string }) {
  const { agent } = useAppServices();
  const [messages, setMessages] = useState<ChatMessage[]>([welcomeMessage]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [keystrokes] = useState(() => new Keystrokes());
  // Answers that arrive after the panel was left are dropped. The ref also guards against a second
  // send within one event, before the busy state has been drawn, and tells a stopped request's
  // late failure from the running one's.
  const mounted = useRef(false);
  const running = useRef<AbortController | null>(null);
  // A send is reading its attached files; nothing else may be sent meanwhile.
  const reading = useRef(false);
  // The transcript as last drawn, for the handlers, which stay the same from one draw to the next.
  const transcript = useRef(messages);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useLayoutEffect(() => {
    transcript.current = messages;
  }, [messages]);

  useEffect(() => {
    // Engines without layout (the test DOM) have no scrollIntoView.
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, busy]);

  const runTurn = useCallback(
    async (root: string, history: ProviderMessage[], instruction: string, request: AbortController) => {
      try {
        const reply = await agent.runAgentTurn(root, history, instruction, request.signal);
        if (!mounted.current || running.current !== request) return;
        const now = Date.now();
        setMessages((shown) => [...shown, assistantEntry(reply, now, root, attachedContents(shown, root))]);
      } catch (failure) {
        if (!mounted.current || running.current !== request) return;
        setError(failureText(failure) ?? AGENT_REQUEST_FAILED);
      } finally {
        if (running.current === request) {
          running.current = null;
          if (mounted.current) setBusy(false);
        }
      }
    },
    [agent],
  );

  const send = useCallback<SendMessage>(
    async (input, paths, accepted) => {
      const text = input.trim();
      if (text === "" || running.current || reading.current) return;
      const root = projectRoot;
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
        if (!mounted.current || running.current) return;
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

  // The request may never answer; Stop gives the panel back at once. The user entry stays, and
  // the request, already sent, still counts against the key's limit.
  const stop = useCallback((event: MouseEvent<HTMLButtonElement>) => {
    // The second click of a double click on Send lands on Stop, which has taken its place.
    if (event.detail > 1) return;
    const request = running.current;
    if (!request) return;
    running.current = null;
    request.abort();
    setBusy(false);
    setError(REQUEST_STOPPED);
  }, []);

  // Not guarded by the busy flag and leaves the error line alone when it starts.
  const apply = useCallback(
    async (index: number) => {
      const entry = transcript.current[index];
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
        setMessages((shown) =>
          shown.map((candidate, position) => (position === index ? { ...candidate, applied: true } : candidate)),
        );
      } catch (failure) {
        if (!mounted.current) return;
        setError(failureText(failure) ?? COULD_NOT_APPLY_EDIT);
      }
    },
    [projectRoot],
  );

  return (
    <div className="panel chat-panel">
      <header className="panel-header">
        <h2>Chat</h2>
        <ChatStatus keystrokes={keystrokes} />
      </header>
      <div className="chat-messages">
        {/* The transcript only grows, so a position names an entry for good. */}
        {messages.map((entry, index) => (
          <ChatMessageRow key={index} entry={entry} index={index} onApply={apply} />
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
