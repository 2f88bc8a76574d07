export { providerCatalog, findProvider } from "./catalog";
export type { ProviderInfo, ProviderMessage } from "./catalog";
export {
  BASE_URL_NOT_HTTP,
  callAnthropic,
  callGemini,
  callOpenAiCompatible,
  NO_BASE_URL,
  REQUEST_STOPPED,
} from "./clients";
export type { ChatClient, ChatKey, ClientOptions, TokenCapMember } from "./clients";
export { declinedMessage, MaxTokensRefused, PICK_ANOTHER_MODEL, ProviderError } from "./errors";
export type { ChatReply, TokenUsage } from "./reply";
export { STREAM_CUT_SHORT } from "./streamFormats";
export type { OnText } from "./streamFormats";
export { createChatSender, rateLimitMessage } from "./sendChat";
export type { ChatDependencies, SendChat } from "./sendChat";
