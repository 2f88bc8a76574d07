// A transcript entry as the store keeps it, and back: what the transcript shows and what the model
// was sent for it, without what only this run can use (Undo records, work under way). No key
// value is ever kept: each text is masked as an error text is, before it leaves the page.
import type { EntryToKeep, KeptEntry, PagedEntry } from "../bridge/conversations";
import { hideSecrets } from "../providers/clients";
import type { ToolMessage } from "../providers/toolFormats";
import { sentFor, type ChatMessage } from "./chatTranscript";

const CONTENT_VERSION = 1;
/**
 * A reopened conversation's first frame is drawn from its last this many entries, as many as a
 * window holds of short ones (ChatPanel draws a screenful first); the earlier ones come after that
 * frame. Fewer would leave a window of short entries part empty for a moment; more would make a
 * conversation of long replies read and parse several windows' worth before its first frame.
 */
export const FIRST_PAGE_ENTRIES = 20;

/**
 * Stands in a reopened transcript for an earlier entry still on its way from the store, so every
 * entry has its place from the start: nothing drawn moves when the earlier ones come in.
 */
export const EARLIER_ENTRY: Readonly<ChatMessage> = Object.freeze({ id: "", role: "assistant", content: "" });
/** The longest title the list shows; the store keeps more, the list cuts it anyway. */
const TITLE_LENGTH = 80;

interface KeptContent {
  version: number;
  /** The entry as the transcript shows it. */
  entry: ChatMessage;
  /**
   * What the model was sent for it; without `content` when that is the entry's own text, as it
   * is for most replies, which would otherwise be kept twice.
   */
  sent: Omit<ToolMessage, "content"> & { content?: string };
}

/** The conversation's title: its first user message, on one line, cut, no key value in it. */
export function conversationTitle(text: string, secrets: readonly string[]): string {
  const line = (withoutSecrets(text, secrets.filter((secret) => secret !== "")) as string).replace(/\s+/g, " ").trim();
  return line.length <= TITLE_LENGTH ? line : `${line.slice(0, TITLE_LENGTH - 1).trimEnd()}…`;
}

/** The entry to keep, with what the model was sent for it; `secrets` are the stored key values. */
export function keptEntry(message: ChatMessage, secrets: readonly string[]): EntryToKeep {
  const entry: ChatMessage = { ...message };
  delete entry.sent;
  delete entry.working;
  delete entry.written;
  delete entry.undoSummary;
  const sent: KeptContent["sent"] = { ...(message.sent ?? sentFor(message)) };
  if (sent.content === entry.content) delete sent.content;
  const unmasked: KeptContent = { version: CONTENT_VERSION, entry, sent };
  const content = withoutSecrets(unmasked, secrets.filter((secret) => secret !== "")) as KeptContent;
  return { id: message.id, role: message.role, shown: content.entry.content, content: JSON.stringify(content) };
}

/** The kept entry as the transcript shows it again; undefined for one this version cannot read. */
export function reopenedEntry(kept: KeptEntry): ChatMessage | undefined {
  let content: unknown;
  try {
    content = JSON.parse(kept.content);
  } catch {
    return undefined;
  }
  return reopenedValue({ id: kept.id, role: kept.role, value: content });
}

/** The same for an entry of a page, whose content came as its value. */
export function reopenedValue(kept: PagedEntry): ChatMessage | undefined {
  const content = kept.value;
  if (typeof content !== "object" || content === null) return undefined;
  const { version, entry, sent } = content as Partial<KeptContent>;
  if (version !== CONTENT_VERSION || typeof entry !== "object" || entry === null) return undefined;
  if ((entry.role !== "user" && entry.role !== "assistant") || typeof entry.content !== "string") return undefined;
  if (typeof sent !== "object" || sent === null) return undefined;
  return { ...entry, id: kept.id, sent: { ...sent, content: sent.content ?? entry.content } };
}

/** Every text in `value` with the secrets masked, as hideSecrets masks an error text. */
function withoutSecrets(value: unknown, secrets: readonly string[]): unknown {
  if (secrets.length === 0) return value;
  if (typeof value === "string") return hideSecrets(value, [...secrets]);
  if (Array.isArray(value)) return value.map((item) => withoutSecrets(item, secrets));
  if (typeof value === "object" && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([name, item]) => [name, withoutSecrets(item, secrets)]));
  }
  return value;
}
