// One agent turn and the single-file rewrite. A turn lists the project, asks the model, splits
// the reply, and reads each edited file's current content for the preview; it writes nothing.
import { failureText } from "../bridge/errors";
import { listProjectFiles, readProjectFile, writeProjectFile } from "../bridge/project";
import type { ApiKeyRecord } from "../keys/keyStore";
import type { ProviderMessage } from "../providers/catalog";
import { REQUEST_STOPPED } from "../providers/clients";
import type { TokenUsage } from "../providers/reply";
import type { SendChat } from "../providers/sendChat";
import { extractEdits, trimWhiteSpace, type AgentReply, type FileEdit } from "./editBlocks";
import { withFinalLineEnd } from "./finalLineEnd";
import { isFileNotFound } from "./readFailure";
import { buildAgentPrompt, buildRewriteMessage, REWRITE_SYSTEM_PROMPT } from "./prompt";

export const NO_ACTIVE_KEY = "Add an API key in Settings before using the agent.";

export function emptyCutOffMessage(maxTokens: number): string {
  return `The model used all ${maxTokens.toLocaleString("en-US")} tokens before answering. Raise Max tokens for this key in Keys & Settings.`;
}

export function rewriteCutOffMessage(maxTokens: number): string {
  return `The rewrite was cut off at ${maxTokens.toLocaleString("en-US")} tokens, so the file was left as it was. Raise Max tokens for this key in Keys & Settings.`;
}

const UNREADABLE_WITHOUT_TEXT = "The file could not be read";

const AGENT_LISTING_DEPTH = 4;

export interface AgentDependencies {
  keys: { getActiveKey(): ApiKeyRecord | undefined };
  sendChat: SendChat;
}

/** A turn's reply, with what the provider said about how it ended and what it cost. */
export interface AgentTurnReply extends AgentReply {
  /** The key's output-token cap, when the reply stopped there. */
  cutOffAt?: number;
  usage?: TokenUsage;
}

/** Aborting the signal fails the call with REQUEST_STOPPED; a request already sent stays counted. */
export interface Agent {
  runAgentTurn(
    root: string,
    history: ProviderMessage[],
    instruction: string,
    signal?: AbortSignal,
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
  ): Promise<string>;
}

/** The project listing the model sees; a listing that fails gives none rather than failing the turn. */
export async function listFilesForAgent(root: string): Promise<string[]> {
  try {
    return await listProjectFiles(root, AGENT_LISTING_DEPTH);
  } catch {
    return [];
  }
}

/** Overwrites the file with the edit's content, whatever it holds now. */
export async function applyEdit(root: string, edit: FileEdit): Promise<void> {
  await writeProjectFile(root, edit.path, edit.content);
}

export function createAgent({ keys, sendChat }: AgentDependencies): Agent {
  function activeKey(): ApiKeyRecord {
    const key = keys.getActiveKey();
    if (!key) throw new Error(NO_ACTIVE_KEY);
    return key;
  }

  return {
    async runAgentTurn(root, history, instruction, signal) {
      // The key taken now is the one used, whatever happens to the key store meanwhile.
      const key = activeKey();
      const files = await listFilesForAgent(root);
      const messages: ProviderMessage[] = [...history, { role: "user", content: instruction }];
      throwIfStopped(signal);
      const answer = await sendChat(key, buildAgentPrompt(files), messages, signal);
      // A reasoning model can spend the whole cap on thinking; "Done." would hide that.
      if (answer.cutOff && trimWhiteSpace(answer.text) === "") throw new Error(emptyCutOffMessage(key.maxTokens));
      const reply: AgentTurnReply = extractEdits(answer.text, { cutOff: answer.cutOff });
      if (answer.cutOff) reply.cutOffAt = key.maxTokens;
      if (answer.usage) reply.usage = answer.usage;
      // One read at a time, in reply order.
      for (const edit of reply.edits) {
        throwIfStopped(signal);
        try {
          edit.previousContent = await readProjectFile(root, edit.path);
          // Settled here, so the difference shows exactly what Apply writes.
          edit.content = withFinalLineEnd(edit.content, edit.previousContent);
        } catch (failure) {
          edit.previousContent = "";
          if (!isFileNotFound(failure)) {
            edit.readFailure = failureText(failure) ?? UNREADABLE_WITHOUT_TEXT;
          }
        }
      }
      throwIfStopped(signal);
      return reply;
    },

    async requestFileRewrite(path, currentText, instruction, signal) {
      const key = activeKey();
      const message: ProviderMessage = {
        role: "user",
        content: buildRewriteMessage(path, currentText, instruction),
      };
      const answer = await sendChat(key, REWRITE_SYSTEM_PROMPT, [message], signal);
      // A reply that was already in when Stop was pressed is dropped all the same.
      throwIfStopped(signal);
      if (answer.cutOff) throw new Error(rewriteCutOffMessage(key.maxTokens));
      return answer.text;
    },
  };
}

function throwIfStopped(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new Error(REQUEST_STOPPED);
}
