// One agent turn and the single-file rewrite. A turn lists the project, asks the model, splits
// the reply, and reads each edited file's current content for the preview; it writes nothing.
import { failureText } from "../bridge/errors";
import type { ProjectFiles } from "../bridge/project";
import type { ApiKeyRecord } from "../keys/keyStore";
import type { ProviderMessage } from "../providers/catalog";
import { REQUEST_STOPPED } from "../providers/clients";
import type { TokenUsage } from "../providers/reply";
import type { SendChat } from "../providers/sendChat";
import type { OnText } from "../providers/streamFormats";
import type { SendToolRound } from "../providers/toolSender";
import { extractEdits, trimWhiteSpace, type AgentReply, type FileEdit } from "./editBlocks";
import { contentToWrite } from "./lineEnds";
import { createModelAsker, type TurnLooks } from "./lookingTurn";
import type { ToolFiles } from "./projectTools";
import { isFileNotFound } from "./readFailure";
import type { LookRound } from "./toolLoop";
import { buildAgentPrompt, buildRewriteMessage, REWRITE_SYSTEM_PROMPT } from "./prompt";

export const NO_ACTIVE_KEY = "Add an API key in Settings before using the agent.";

export function emptyCutOffMessage(maxTokens: number): string {
  return `The model used all ${maxTokens.toLocaleString("en-US")} tokens before answering. Raise Max tokens for this key in Keys & Settings.`;
}

export function rewriteCutOffMessage(maxTokens: number): string {
  return `The rewrite was cut off at ${maxTokens.toLocaleString("en-US")} tokens, so the file was left as it was. Raise Max tokens for this key in Keys & Settings.`;
}

/** A turn or rewrite that ended at the key's cap with nothing usable; `maxTokens` is that cap. */
export class TokenCapReached extends Error {
  constructor(
    message: string,
    readonly maxTokens: number,
  ) {
    super(message);
    this.name = "TokenCapReached";
  }
}

const UNREADABLE_WITHOUT_TEXT = "The file could not be read";

const AGENT_LISTING_DEPTH = 4;

export interface AgentDependencies {
  keys: { getActiveKey(): ApiKeyRecord | undefined };
  sendChat: SendChat;
  /** Where turns list the project and read the edited files; nothing is written through it. */
  files: Pick<ProjectFiles, "listProjectFiles" | "readProjectFile">;
  /** How a key that lets the model read the project asks it; without both, no key's model looks. */
  sendTools?: SendToolRound;
  lookFiles?: ToolFiles;
}

/** A turn's reply, with what the provider said about how it ended and what it cost. */
export interface AgentTurnReply extends AgentReply {
  /** The key's output-token cap, when the reply stopped there. */
  cutOffAt?: number;
  usage?: TokenUsage;
  /** Why the project could not be listed for the model; absent when it was. */
  listingFailure?: string;
  /** The model's looks at the project before it answered, when it took any. */
  rounds?: LookRound[];
  /** A line about the looks as a whole (see lookingTurn). */
  lookNotice?: string;
  /** The input count of the turn's last request, when it took more than one. */
  lastInput?: number;
}

/**
 * Aborting the signal fails the call with REQUEST_STOPPED; a request already sent stays counted.
 * `onText` gets a streamed reply's text as it arrives, for a key that streams replies.
 */
export interface Agent {
  runAgentTurn(
    root: string,
    history: ProviderMessage[],
    instruction: string,
    signal?: AbortSignal,
    onText?: OnText,
    /** Given by a turn whose key may let the model look at the project itself. */
    looks?: TurnLooks,
  ): Promise<AgentTurnReply>;
  /**
   * Resolves with the model's answer as the file's complete new text, unchanged. An answer cut at
   * the token cap is the file's first part only, and fails instead.
   */
  requestFileRewrite(
    path: string,
    currentText: string,
    instruction: string,
    signal?: AbortSignal,
    onText?: OnText,
  ): Promise<string>;
  /**
   * The part of a reply that had arrived when it was stopped, as a turn's reply: the blocks closed
   * before the stop (a fence counts as closing only by the samples rule, as at the token cap), each
   * with its file's current content; a block still open is left out, text and all.
   */
  stoppedTurnReply(root: string, text: string): Promise<AgentTurnReply>;
}

/** The project listing the model sees, and why there is none when the listing failed. */
export interface AgentListing {
  files: string[];
  /** The core's text, when the project could not be listed. */
  failure?: string;
}

const LISTING_FAILED_WITHOUT_TEXT = "no reason given";

export function listingFailedNote(reason: string): string {
  return `The project could not be listed: ${reason}; the model saw no file names.`;
}

/**
 * The project listing the model sees. A listing that fails gives none rather than failing the
 * turn, with its reason, so the reply can say that the model answered without file names.
 */
export async function listFilesForAgent(
  files: Pick<ProjectFiles, "listProjectFiles">,
  root: string,
): Promise<AgentListing> {
  try {
    return { files: await files.listProjectFiles(root, AGENT_LISTING_DEPTH) };
  } catch (failure) {
    return { files: [], failure: failureText(failure) || LISTING_FAILED_WITHOUT_TEXT };
  }
}

/** Overwrites the file with the edit's content, whatever it holds now. */
export async function applyEdit(
  files: Pick<ProjectFiles, "writeProjectFile">,
  root: string,
  edit: FileEdit,
): Promise<void> {
  await files.writeProjectFile(root, edit.path, edit.content);
}

export function createAgent({ keys, sendChat, files, sendTools, lookFiles }: AgentDependencies): Agent {
  const ask = createModelAsker({ sendChat, sendTools, files: lookFiles });

  function activeKey(): ApiKeyRecord {
    const key = keys.getActiveKey();
    if (!key) throw new Error(NO_ACTIVE_KEY);
    return key;
  }

  return {
    async runAgentTurn(root, history, instruction, signal, onText, looks) {
      // The key taken now is the one used, whatever happens to the key store meanwhile.
      const key = activeKey();
      const listing = await listFilesForAgent(files, root);
      const messages: ProviderMessage[] = [...history, { role: "user", content: instruction }];
      throwIfStopped(signal);
      const answer = await ask(key, buildAgentPrompt(listing.files), messages, signal, onText, looks);
      // A reasoning model can spend the whole cap on thinking; "Done." would hide that.
      if (answer.cutOff && trimWhiteSpace(answer.text) === "") throw new TokenCapReached(emptyCutOffMessage(key.maxTokens), key.maxTokens);
      const reply: AgentTurnReply = extractEdits(answer.text, { cutOff: answer.cutOff });
      if (answer.cutOff) reply.cutOffAt = key.maxTokens;
      if (answer.usage) reply.usage = answer.usage;
      if (listing.failure !== undefined) reply.listingFailure = listing.failure;
      if (answer.rounds !== undefined && answer.rounds.length > 0) reply.rounds = answer.rounds;
      if (answer.lookNotice !== undefined) reply.lookNotice = answer.lookNotice;
      if (answer.rounds !== undefined && answer.lastInput !== undefined) reply.lastInput = answer.lastInput;
      await readPreviousContents(files, root, reply.edits, signal);
      throwIfStopped(signal);
      return reply;
    },

    async requestFileRewrite(path, currentText, instruction, signal, onText) {
      const key = activeKey();
      const message: ProviderMessage = {
        role: "user",
        content: buildRewriteMessage(path, currentText, instruction),
      };
      const answer = await sendChat(key, REWRITE_SYSTEM_PROMPT, [message], signal, onText);
      // A reply that was already in when Stop was pressed is dropped all the same.
      throwIfStopped(signal);
      if (answer.cutOff) throw new TokenCapReached(rewriteCutOffMessage(key.maxTokens), key.maxTokens);
      return answer.text;
    },

    async stoppedTurnReply(root, text) {
      const reply: AgentTurnReply = extractEdits(text, { cutOff: true });
      const open = openBlockStart(reply.content);
      if (open >= 0) reply.content = trimWhiteSpace(reply.content.slice(0, open));
      await readPreviousContents(files, root, reply.edits, undefined);
      return reply;
    },
  };
}

const OPENING = "```edit:";

/**
 * Where the first edit block that a text opens starts: a fence and "edit:" not followed at once
 * by a line feed (that starts no block). In a text whose closed blocks were taken out, that is the
 * block still being written. -1 when there is none.
 */
export function openBlockStart(text: string): number {
  for (let at = text.indexOf(OPENING); at >= 0; at = text.indexOf(OPENING, at + 1)) {
    if (text[at + OPENING.length] !== "\n") return at;
  }
  return -1;
}

/** Sets each edit's previous content, one read at a time in reply order. */
async function readPreviousContents(
  files: Pick<ProjectFiles, "readProjectFile">,
  root: string,
  edits: FileEdit[],
  signal: AbortSignal | undefined,
): Promise<void> {
  for (const edit of edits) {
    throwIfStopped(signal);
    try {
      edit.previousContent = await files.readProjectFile(root, edit.path);
      // Settled here, so the difference shows exactly what Apply writes.
      edit.content = contentToWrite(edit.content, edit.previousContent);
    } catch (failure) {
      edit.previousContent = "";
      if (isFileNotFound(failure)) edit.absent = true;
      else edit.readFailure = failureText(failure) ?? UNREADABLE_WITHOUT_TEXT;
    }
  }
}

function throwIfStopped(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new Error(REQUEST_STOPPED);
}
