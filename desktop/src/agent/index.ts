export { buildAgentPrompt, buildRewriteMessage, REWRITE_SYSTEM_PROMPT } from "./prompt";
export { extractEdits, trimWhiteSpace } from "./editBlocks";
export type { AgentReply, FileEdit } from "./editBlocks";
export { diffLines } from "./diffLines";
export type { LineDiff } from "./diffLines";
export {
  applyEdit,
  createAgent,
  emptyCutOffMessage,
  listFilesForAgent,
  listingFailedNote,
  NO_ACTIVE_KEY,
  openBlockStart,
  rewriteCutOffMessage,
  TokenCapReached,
} from "./turn";
export { MAX_RAISED_TOKENS, raisedMaxTokens, raiseLabel, saveMaxTokens } from "./tokenBudget";
export type { Agent, AgentDependencies, AgentListing, AgentTurnReply } from "./turn";
export type { TurnLooks } from "./lookingTurn";
