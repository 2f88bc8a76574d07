// The chat transcript's entries and the rules that turn a transcript into the next turn's history,
// an agent reply into an entry, and an entry's edits into writes. No React here: ChatPanel draws
// the transcript and calls these.
import { diffLines, type AgentTurnReply, type FileEdit, type LineDiff } from "../agent";
import type { Omission } from "../agent/omissions";
import type { LookRound } from "../agent/toolLoop";
import type { ProviderMessage, TokenUsage } from "../providers";
import type { ToolMessage, ToolWireFormat } from "../providers/toolFormats";
import type { WriteRecord } from "./applyUndo";
import { composeMessage, samePathKey, type AttachedFile } from "./attachments";

export interface ChatMessage {
  /** "welcome", or the clock's milliseconds in decimal digits. */
  id: string;
  role: "user" | "assistant";
  /** The text the bubble shows: for a user entry, what the user typed. */
  content: string;
  /**
   * User entries only: the files attached, as they were read at send. The bubble shows their
   * paths; the model gets their contents after the typed text, in this turn and every later one.
   */
  attachments?: AttachedFile[];
  /** Assistant replies only: every edit of the reply, each with its previous content. */
  edits?: FileEdit[];
  /** The first edit's difference; absent when the reply has no edit. */
  diff?: LineDiff;
  /** The first edit's path; absent when the reply has no edit. */
  editPath?: string;
  /**
   * What the card shows: every edit in reply order, each with its own difference, because Apply
   * writes them all and nothing is written that the user was not shown.
   */
  previews?: EditPreview[];
  /** Assistant replies only: the key's token cap, when the reply stopped there. */
  cutOffAt?: number;
  /** Assistant replies only: the tokens the reply cost, when the provider said. */
  usage?: TokenUsage;
  /**
   * Assistant replies only: the model's looks at the project before it answered, in order. They
   * are shown as rows and sent again with the history, as each format wants tool calls sent.
   */
  rounds?: LookRound[];
  /** A line about the turn's looks as a whole (the model cannot take tools, or asked too often). */
  lookNotice?: string;
  /** The input count of the turn's last request, when it took several: what the chat weighs now. */
  lastInput?: number;
  /** Assistant replies only: why the turn could not list the project, so the model saw no file names. */
  listingFailure?: string;
  /**
   * The user stopped the reply after part of it had arrived: the entry holds that part, and offers
   * only the edits closed before the stop.
   */
  stopped?: true;
  /** The reply failed after part of it had arrived: the entry holds that part, and this error. */
  failure?: string;
  /** Set once Apply has written every edit of the entry; an Undo clears it. */
  applied?: true;
  /** Apply or Undo is running for the entry; neither can start again until it ends. */
  working?: "apply" | "undo";
  /**
   * The writes that Undo can take back, with what each file held before: those of a whole Apply,
   * of one that stopped at a failure, or those a partial Undo left.
   */
  written?: WriteRecord;
  /** What the last Undo put back and what it left, for the card. */
  undoSummary?: string;
  /**
   * The project folder the entry was made for. The transcript outlives a change of folder, and an
   * entry's edits and their difference were worked out from this folder's files only.
   */
  projectRoot?: string;
  /** Assistant replies only: the key that answered, as its list row names it, and the model. */
  madeWith?: MadeWith;
  /**
   * What the model was sent for this entry, for an entry of a kept conversation that was opened
   * again: later turns send exactly that, whatever this version would make of the entry.
   */
  sent?: ToolMessage;
}

export interface MadeWith {
  label: string;
  model: string;
  /** The wire format the key speaks when the model looks at the project. */
  format: ToolWireFormat;
}

/** One edit as the card shows it. */
export interface EditPreview {
  path: string;
  /** A name starting with "." on the way (.git/hooks/x, .env): the card marks it. */
  hidden: boolean;
  /** The line difference from the previous content; absent when that could not be read. */
  diff?: LineDiff;
  /** Shown in place of the difference for an existing file that could not be read. */
  unreadable?: string;
  /**
   * The file was attached to a message, and the disk held something else when the reply came: the
   * difference is against the disk, not against what the model was shown.
   */
  changedSinceAttached?: true;
  /**
   * The file exists and its content was never given to the model in this conversation: the edit
   * is a guess at a whole file it has not seen. Its line count now.
   */
  unseenLines?: number;
  /** A line of the edit that stands in for content the model left out (see findOmission). */
  omission?: Omission;
}

export const WELCOME_ID = "welcome";

export const welcomeMessage: ChatMessage = {
  id: WELCOME_ID,
  role: "assistant",
  content:
    "Hey! I'm your local coding agent. I can read and edit files in your project folder. Add an API key in Settings if you haven't yet — then ask me to change code, explain files, or write tests.",
};

export const AGENT_REQUEST_FAILED = "Agent request failed";
export const COULD_NOT_APPLY_EDIT = "Could not apply edit";

/**
 * What the model is sent of the transcript: no welcome entry, only role and shown text, with a
 * user entry's attached files after its text and a reply's looks before its own. An entry of a
 * reopened conversation sends what it sent then; its looks only to a key of the same `format`,
 * since their model-specific parts mean nothing to another: to that, role and text alone.
 */
export function historyOf(transcript: readonly ChatMessage[], format?: ToolWireFormat): ProviderMessage[] {
  return transcript.filter((entry) => entry.id !== WELCOME_ID).map((entry) => sentFor(entry, format));
}

/** The entry as the model is sent it (see historyOf). */
export function sentFor(entry: ChatMessage, format?: ToolWireFormat): ToolMessage {
  const { sent } = entry;
  if (sent !== undefined) {
    if (sent.rounds === undefined || sent.rounds.every((round) => round.format === format)) return sent;
    return { role: sent.role, content: sent.content };
  }
  return entry.rounds === undefined
    ? { role: entry.role, content: messageText(entry) }
    : { role: entry.role, content: messageText(entry), rounds: entry.rounds };
}

/**
 * An entry's text as the model receives it: what the bubble shows. A reply that stopped or failed
 * before any text shows only its mark, and that mark is its text.
 */
export function messageText(entry: ChatMessage): string {
  if (entry.content === "" && entry.role === "assistant") {
    if (entry.stopped) return STOPPED;
    if (entry.failure !== undefined) return entry.failure;
  }
  return entry.attachments ? composeMessage(entry.content, entry.attachments) : entry.content;
}

export const STOPPED = "Stopped";
export const STOPPED_CARD_NOTE = "The reply was stopped: only the edits it finished before the stop are here.";

/**
 * A reply stopped part way, from what had arrived (see stoppedTurnReply): its text, and the edits
 * closed before the stop with their cards as for a whole reply.
 */
export function stoppedEntry(
  reply: AgentTurnReply,
  now: number,
  projectRoot: string,
  attached: ReadonlyMap<string, string> = new Map(),
): ChatMessage {
  const entry = assistantEntry(reply, now, projectRoot, attached);
  // "Done." would claim an answer; the mark says what happened.
  if (reply.content === "" && reply.edits.length === 0) entry.content = "";
  entry.stopped = true;
  return entry;
}

/** A reply that failed part way: the text that had arrived (see unfinishedText) and the error. */
export function unfinishedEntry(text: string, failure: string, now: number, projectRoot: string): ChatMessage {
  return { id: String(now + 1), role: "assistant", content: text, failure, projectRoot };
}

export function userEntry(
  content: string,
  now: number,
  projectRoot: string,
  attachments: readonly AttachedFile[] = [],
): ChatMessage {
  const entry: ChatMessage = { id: String(now), role: "user", content, projectRoot };
  if (attachments.length > 0) entry.attachments = [...attachments];
  return entry;
}

/**
 * What the transcript's user entries attached in this folder, by path: the latest content of each
 * file, as the model last saw it.
 */
export function attachedContents(transcript: readonly ChatMessage[], projectRoot: string): Map<string, string> {
  const contents = new Map<string, string>();
  for (const entry of transcript) {
    if (entry.projectRoot !== projectRoot) continue;
    for (const file of entry.attachments ?? []) contents.set(samePathKey(file.path), file.content);
  }
  return contents;
}

export function changedSinceAttachedNote(path: string): string {
  return `${path} changed on disk since it was attached; the difference is against the file as it is now.`;
}

/**
 * `attached` holds what earlier messages attached (see attachedContents): an edit of such a file
 * whose disk content differs from it is marked.
 */
export function assistantEntry(
  reply: AgentTurnReply,
  now: number,
  projectRoot: string,
  attached: ReadonlyMap<string, string> = new Map(),
): ChatMessage {
  const fallback = reply.edits.length > 0 ? "Here's what I'd change:" : "Done.";
  const entry: ChatMessage = {
    id: String(now + 1),
    role: "assistant",
    content: reply.content !== "" ? reply.content : fallback,
    edits: reply.edits,
    projectRoot,
  };
  if (reply.cutOffAt !== undefined) entry.cutOffAt = reply.cutOffAt;
  if (reply.usage !== undefined) entry.usage = reply.usage;
  if (reply.listingFailure !== undefined) entry.listingFailure = reply.listingFailure;
  if (reply.rounds !== undefined) entry.rounds = reply.rounds;
  if (reply.lookNotice !== undefined) entry.lookNotice = reply.lookNotice;
  if (reply.lastInput !== undefined) entry.lastInput = reply.lastInput;
  const first = reply.edits[0];
  if (first) {
    if (first.previousContent !== undefined) entry.diff = diffLines(first.previousContent, first.content);
    entry.editPath = first.path;
    entry.previews = reply.edits.map((edit) => {
      const preview = editPreview(edit);
      const seen = attached.get(samePathKey(edit.path));
      if (seen !== undefined && (edit.readFailure !== undefined || seen !== edit.previousContent)) {
        preview.changedSinceAttached = true;
      }
      return preview;
    });
  }
  return entry;
}

export function editPreview(edit: FileEdit): EditPreview {
  const preview: EditPreview = { path: edit.path, hidden: isHiddenPath(edit.path) };
  if (edit.readFailure !== undefined) {
    preview.unreadable = `Replaces ${edit.path}, which could not be shown: ${edit.readFailure}`;
  } else {
    preview.diff = diffLines(edit.previousContent ?? "", edit.content);
  }
  return preview;
}

/** A path with a component that starts with "." and is not "." itself. */
export function isHiddenPath(path: string): boolean {
  return path.split("/").some((component) => component.startsWith(".") && component !== ".");
}

/**
 * The card shows for an entry with edits that all name a path. An edit without one cannot be
 * written, and Apply would stop there after writing the ones before it.
 */
export function showsDiffCard(entry: ChatMessage): entry is ChatMessage & { previews: EditPreview[] } {
  return (
    entry.previews !== undefined &&
    entry.previews.length > 0 &&
    entry.previews.every((preview) => preview.path !== "")
  );
}

export function otherFolderMessage(entryRoot: string): string {
  return `This change was proposed for another project folder (${entryRoot}); switch back to apply it.`;
}

export function cutOffNotice(maxTokens: number): string {
  return `This reply was cut off at this key's limit of ${grouped(maxTokens)} tokens.`;
}

/** "1,234 in · 567 out", with " · 321 reasoning" when the provider counted any. */
export function usageText(usage: TokenUsage): string {
  const text = `${grouped(usage.input)} in · ${grouped(usage.output)} out`;
  // OpenAI reports 0 reasoning tokens for models that do not reason; that says nothing.
  return usage.reasoning ? `${text} · ${grouped(usage.reasoning)} reasoning` : text;
}

/** What the transcript's replies cost together; undefined when none of them said. */
export function usageTotal(transcript: readonly ChatMessage[]): TokenUsage | undefined {
  let total: TokenUsage | undefined;
  for (const { usage } of transcript) {
    if (usage === undefined) continue;
    total ??= { input: 0, output: 0 };
    total.input += usage.input;
    total.output += usage.output;
    if (usage.reasoning !== undefined) total.reasoning = (total.reasoning ?? 0) + usage.reasoning;
  }
  return total;
}

function grouped(count: number): string {
  return count.toLocaleString("en-US");
}
