import { Bot, User } from "lucide-react";
import { memo, useCallback } from "react";
import { listingFailedNote } from "../agent";
import { AttachmentChips } from "./AttachmentChips";
import { DiffCard } from "./DiffCard";
import { RaiseButton } from "./RaiseButton";
import { ToolRows } from "./ToolRows";
import { collapsesUnchanged } from "./bubbleText";
import {
  cutOffNotice,
  showsDiffCard,
  STOPPED,
  STOPPED_CARD_NOTE,
  usageText,
  type ChatMessage,
} from "./chatTranscript";

/**
 * One transcript entry. The content is plain text: nothing in it is read as markup. Drawn again
 * only when its entry changes: the handlers take the entry's position and stay the same.
 */
export const ChatMessageRow = memo(function ChatMessageRow({
  entry,
  index,
  onApply,
  onUndo,
  onAskAgain,
  raiseTo,
  raiseDisabled,
  onRaise,
}: {
  entry: ChatMessage;
  index: number;
  onApply: (index: number) => void;
  onUndo: (index: number) => void;
  /** Sends the entry's instruction again with the files its card marks as unseen. */
  onAskAgain?: (index: number) => void;
  /** The cap a raise goes to, for the last reply when it ended at the cap and the key can go higher. */
  raiseTo?: number;
  raiseDisabled?: boolean;
  onRaise?: (index: number) => void;
}) {
  const side = entry.role === "user" ? "is-user" : "is-assistant";
  const apply = useCallback(() => onApply(index), [onApply, index]);
  const undo = useCallback(() => onUndo(index), [onUndo, index]);
  const askAgain = useCallback(() => onAskAgain?.(index), [onAskAgain, index]);
  const raise = useCallback(() => onRaise?.(index), [onRaise, index]);
  const shown = shownText(entry.content);
  return (
    <div className={`chat-row ${side}`}>
      <div className={`chat-avatar ${side}`}>
        {entry.role === "user" ? <User size={14} /> : <Bot size={14} />}
      </div>
      <div className="chat-body">
        {(entry.rounds !== undefined || entry.lookNotice !== undefined) && (
          <ToolRows rounds={entry.rounds ?? []} notice={entry.lookNotice} />
        )}
        <div className={`chat-bubble ${side}${!entry.stopped && collapsesUnchanged(shown) ? " is-prose" : ""}`}>
          {shown}
          {entry.stopped && (
            <>
              {entry.content !== "" && " "}
              <span className="chat-stopped">{STOPPED}</span>
            </>
          )}
        </div>
        {entry.failure !== undefined && <p className="chat-notice is-error">{entry.failure}</p>}
        {entry.listingFailure !== undefined && (
          <p className="chat-notice">{listingFailedNote(entry.listingFailure)}</p>
        )}
        {entry.cutOffAt !== undefined && <p className="chat-notice">{cutOffNotice(entry.cutOffAt)}</p>}
        {entry.cutOffAt !== undefined && raiseTo !== undefined && (
          <RaiseButton maxTokens={raiseTo} disabled={raiseDisabled === true} onRaise={raise} />
        )}
        {entry.stopped && showsDiffCard(entry) && <p className="chat-notice">{STOPPED_CARD_NOTE}</p>}
        {entry.attachments && <AttachmentChips paths={entry.attachments.map((file) => file.path)} />}
        {showsDiffCard(entry) && (
          <DiffCard
            previews={entry.previews}
            applied={entry.applied === true}
            working={entry.working !== undefined}
            canUndo={entry.written !== undefined}
            undoSummary={entry.undoSummary}
            onApply={apply}
            onUndo={undo}
            onAskAgain={onAskAgain ? askAgain : undefined}
          />
        )}
        {entry.usage !== undefined && <p className="chat-usage">{usageText(entry.usage)}</p>}
      </div>
    </div>
  );
});

/**
 * The bubble keeps the text's line breaks; where edit blocks were taken out of a reply, the blank
 * lines around them would stack up, so a run of them shows as one.
 */
function shownText(text: string): string {
  return text.replace(/\n{3,}/g, "\n\n");
}
