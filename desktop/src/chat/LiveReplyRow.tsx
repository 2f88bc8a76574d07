import { Bot, FileCheck, LoaderCircle } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { useAppServices } from "../appServices";
import { usePanelVisible } from "../panelShared/panelVisibility";
import type { ReplyStream } from "../agent/replyStream";
import type { LoopView } from "../agent/toolLoop";
import { ToolRows } from "./ToolRows";
import { streamingView, writingText, writtenText } from "./streamingView";

export const WAITING_FOR_WHOLE_REPLY =
  "Waiting for the whole reply… Keys can show replies as they are written (Keys & Settings).";
/** How long a whole reply is awaited before the loader points to the choice to stream. */
export const WHOLE_REPLY_HINT_AFTER_MS = 5000;

export interface LiveReplyRowProps {
  stream: ReplyStream;
  /** The key asks for whole replies: nothing shows until the last token. */
  whole: boolean;
  /** When the request started (clock milliseconds). */
  startedAt: number;
  /** The model's looks so far, shown above the text of the request being read. */
  looks?: LoopView;
  /** The row has grown: the transcript may follow it. */
  onGrow: () => void;
}

/**
 * The reply being awaited: a loader until its first text, then the text as it grows, one draw
 * per frame at most.
 */
export const LiveReplyRow = memo(function LiveReplyRow({ stream, whole, startedAt, looks, onGrow }: LiveReplyRowProps) {
  const visible = usePanelVisible();
  useEffect(() => stream.setVisible(visible), [stream, visible]);
  const text = useSyncExternalStore(stream.subscribe, stream.getSnapshot);
  const view = useMemo(() => streamingView(text), [text]);
  useLayoutEffect(() => {
    if (text !== "" || looks !== undefined) onGrow();
  }, [text, looks, onGrow]);

  const rows = looks !== undefined && (
    <ToolRows rounds={looks.rounds} running={looks.running} waitSeconds={looks.waitSeconds} />
  );
  // While calls run, their rows say what is going on; a second spinner under them would say
  // that the model is writing.
  if (text === "") {
    return <LoaderRow whole={whole} startedAt={startedAt} rows={rows} looking={looks?.running !== undefined} />;
  }
  return (
    <div className="chat-row is-assistant is-streaming" aria-busy="true">
      <div className="chat-avatar is-assistant">
        <Bot size={14} />
      </div>
      <div className="chat-body">
        {rows}
        {view.text.trim() !== "" && <div className="chat-bubble is-assistant">{view.text}</div>}
        {view.blocks.map((block, index) =>
          block.open ? (
            <p key={index} className="chat-writing is-open">
              <LoaderCircle size={12} className="spin" aria-hidden="true" />
              {writingText(block)}
            </p>
          ) : (
            <p key={index} className="chat-writing">
              <FileCheck size={12} aria-hidden="true" />
              {writtenText(block)}
            </p>
          ),
        )}
        {!view.blocks.some((block) => block.open) && (
          <LoaderCircle size={12} className="spin chat-streaming-mark" aria-label="Writing" />
        )}
      </div>
    </div>
  );
});

/**
 * The spinner; for a whole reply awaited for a while, a pointer to the choice to stream. Only the
 * rows while the model's calls run.
 */
function LoaderRow({
  whole,
  startedAt,
  rows,
  looking,
}: {
  whole: boolean;
  startedAt: number;
  rows?: ReactNode;
  looking: boolean;
}) {
  const visible = usePanelVisible();
  const { now } = useAppServices();
  const [late, setLate] = useState(false);

  useEffect(() => {
    // Behind another view no timer runs; the hint catches up when the chat shows again.
    if (!whole || late || !visible) return;
    const left = startedAt + WHOLE_REPLY_HINT_AFTER_MS - now();
    const timer = setTimeout(() => setLate(true), Math.max(0, left));
    return () => clearTimeout(timer);
  }, [whole, late, visible, startedAt, now]);

  return (
    <div className="chat-row is-assistant">
      <div className="chat-avatar is-assistant">
        <Bot size={14} />
      </div>
      <div className="chat-body">
        {rows}
        {!looking && (
          <div className="chat-bubble is-assistant chat-loader">
            <LoaderCircle size={14} className="spin" />
            {late && <span className="chat-loader-hint">{WAITING_FOR_WHOLE_REPLY}</span>}
          </div>
        )}
      </div>
    </div>
  );
}
