import { Bot, User } from "lucide-react";
import { DiffCard } from "./DiffCard";
import { showsDiffCard, type ChatMessage } from "./chatTranscript";

/** One transcript entry. The content is plain text: nothing in it is read as markup. */
export function ChatMessageRow({ entry, onApply }: { entry: ChatMessage; onApply: () => void }) {
  const side = entry.role === "user" ? "is-user" : "is-assistant";
  return (
    <div className={`chat-row ${side}`}>
      <div className={`chat-avatar ${side}`}>
        {entry.role === "user" ? <User size={14} /> : <Bot size={14} />}
      </div>
      <div className="chat-body">
        <div className={`chat-bubble ${side}`}>{entry.content}</div>
        {showsDiffCard(entry) && (
          <DiffCard previews={entry.previews} applied={entry.applied === true} onApply={onApply} />
        )}
      </div>
    </div>
  );
}
