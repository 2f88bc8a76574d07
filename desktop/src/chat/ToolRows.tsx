import { ChevronRight, Clock, FileText, FolderTree, LoaderCircle, Search, TriangleAlert } from "lucide-react";
import { memo, useId, useState } from "react";
import { LIST_FILES, READ_FILE, SEARCH_FILES, callLabel, type Look } from "../agent/projectTools";
import { waitingText, type LookRound, type LoopView } from "../agent/toolLoop";
import type { ToolCall } from "../providers/toolFormats";
import "./toolRows.css";

export interface ToolRowsProps {
  rounds: readonly LookRound[];
  /** The reply whose calls are running now. */
  running?: LoopView["running"];
  waitSeconds?: number;
  /** A line about the turn's looks as a whole: the model cannot take tools, or asked too often. */
  notice?: string;
}

/**
 * Every look the model took in a turn, in order, one compact row per call; a reply's own words
 * before its calls stand above them. A row unfolds to exactly what the model was sent.
 */
export const ToolRows = memo(function ToolRows({ rounds, running, waitSeconds, notice }: ToolRowsProps) {
  if (rounds.length === 0 && running === undefined && waitSeconds === undefined && notice === undefined) return null;
  return (
    <div className="chat-looks">
      {rounds.map((round, number) => (
        <RoundRows key={number} text={round.text} calls={round.calls} looks={round.looks} />
      ))}
      {running !== undefined && <RoundRows text={running.text} calls={running.calls} looks={running.looks} />}
      {waitSeconds !== undefined && (
        <p className="chat-look-wait" role="status">
          <Clock size={12} aria-hidden="true" />
          {waitingText(waitSeconds)}
        </p>
      )}
      {notice !== undefined && <p className="chat-look-notice">{notice}</p>}
    </div>
  );
});

// A round's rows stay as they are once it ends, while the rows after them come and change.
const RoundRows = memo(function RoundRows({ text, calls, looks }: { text: string; calls: readonly ToolCall[]; looks: readonly Look[] }) {
  return (
    <>
      {text.trim() !== "" && <p className="chat-look-text">{text}</p>}
      {calls.map((call, index) => {
        const look = looks[index];
        return look === undefined ? <RunningRow key={index} call={call} /> : <ToolCallRow key={index} name={call.name} look={look} />;
      })}
    </>
  );
});

function RunningRow({ call }: { call: ToolCall }) {
  return (
    <div className="chat-look is-running" aria-busy="true">
      <span className="chat-look-head">
        <LoaderCircle size={12} className="spin" aria-hidden="true" />
        <span className="chat-look-summary">{callLabel(call)}…</span>
      </span>
    </div>
  );
}

/** One finished call: its summary (and error), folded; unfolded, the text the model was sent. */
export function ToolCallRow({ name, look }: { name: string; look: Look }) {
  const [open, setOpen] = useState(false);
  const id = useId();
  const Icon = look.isError ? TriangleAlert : ICONS[name] ?? FileText;
  return (
    <div className={look.isError ? "chat-look is-error" : "chat-look"}>
      <button type="button" className="chat-look-head" aria-expanded={open} aria-controls={id} onClick={() => setOpen(!open)}>
        <ChevronRight size={12} className="chat-look-chevron" aria-hidden="true" />
        <Icon size={12} aria-hidden="true" />
        <span className="chat-look-summary">{look.summary}</span>
        {look.isError && <span className="chat-look-error">{look.content}</span>}
      </button>
      {open && (
        <pre id={id} className="chat-look-sent">
          {look.content}
        </pre>
      )}
    </div>
  );
}

const ICONS: Record<string, typeof FileText> = {
  [LIST_FILES]: FolderTree,
  [SEARCH_FILES]: Search,
  [READ_FILE]: FileText,
};
