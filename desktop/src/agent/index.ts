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
} from "./turn";
export type { Agent, AgentDependencies, AgentListing, AgentTurnReply } from "./turn";
export type { TurnLooks } from "./lookingTurn";
