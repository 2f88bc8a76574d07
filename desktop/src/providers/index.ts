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
export type { ChatClient, ChatKey } from "./clients";
export { createChatSender, rateLimitMessage } from "./sendChat";
export type { ChatDependencies, SendChat } from "./sendChat";
