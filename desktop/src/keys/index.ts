export { createKeyStore, checkedLimits, maskKey, API_KEYS_ENTRY, ACTIVE_KEY_ENTRY, KEY_GONE } from "./keyStore";
export type {
  ApiKeyInput,
  ApiKeyRecord,
  ApiKeyUpdate,
  KeyStore,
  KeyStoreEnvironment,
  KeySummary,
  ModelEndpoint,
  ModelLimits,
} from "./keyStore";
export { createRateLimiter, RATE_WINDOW_MS } from "./rateLimiter";
export type { RateLimiter } from "./rateLimiter";
