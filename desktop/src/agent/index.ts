import { keyStore } from "../keys";
import { sendChat } from "../providers";
import type { ProviderMessage } from "../providers/catalog";
import type { AgentReply } from "./editBlocks";
import { createAgent } from "./turn";

export { buildAgentPrompt, buildRewriteMessage, REWRITE_SYSTEM_PROMPT } from "./prompt";
export { extractEdits, trimWhiteSpace } from "./editBlocks";
export type { AgentReply, FileEdit } from "./editBlocks";
export { diffLines } from "./diffLines";
export type { LineDiff } from "./diffLines";
export { applyEdit, createAgent, listFilesForAgent, NO_ACTIVE_KEY } from "./turn";
export type { Agent, AgentDependencies } from "./turn";
export { listProjectFiles, readProjectFile, writeProjectFile } from "../bridge/project";
export { REQUEST_STOPPED } from "../providers/clients";

const runAgent = () => createAgent({ keys: keyStore(), sendChat });

/** One chat turn with the run's key store (see keys/index.ts). */
export async function runAgentTurn(
  root: string,
  history: ProviderMessage[],
  instruction: string,
  signal?: AbortSignal,
): Promise<AgentReply> {
  return runAgent().runAgentTurn(root, history, instruction, signal);
}

/** The editor's single-file rewrite with the run's key store. */
export async function requestFileRewrite(
  path: string,
  currentText: string,
  instruction: string,
  signal?: AbortSignal,
): Promise<string> {
  return runAgent().requestFileRewrite(path, currentText, instruction, signal);
}
