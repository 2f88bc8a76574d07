// The one way the agent asks a model: within the key's per-minute budget, recording the key's
// use, in the wire format of the key's provider.
import type { ApiKeyRecord } from "../keys/keyStore";
import type { RateLimiter } from "../keys/rateLimiter";
import type { ProviderMessage } from "./catalog";
import { callAnthropic, callGemini, callOpenAiCompatible, checkBaseUrl } from "./clients";

export type SendChat = (
  record: ApiKeyRecord,
  system: string,
  messages: ProviderMessage[],
  signal?: AbortSignal,
) => Promise<string>;

export interface ChatDependencies {
  keys: { markKeyUsed(id: string): void };
  limiter: Pick<RateLimiter, "admitRequest">;
}

export function rateLimitMessage(rpmLimit: number): string {
  return `Rate limit reached (${rpmLimit} requests/min). Wait a moment and retry.`;
}

export function createChatSender({ keys, limiter }: ChatDependencies): SendChat {
  return async (record, system, messages, signal) => {
    // A key that cannot reach any provider is refused before it is counted.
    checkBaseUrl(record.baseUrl);
    if (!limiter.admitRequest(record)) throw new Error(rateLimitMessage(record.rpmLimit));
    // The time of sending, whatever the outcome; a request stopped later still counted.
    keys.markKeyUsed(record.id);
    switch (record.provider) {
      case "anthropic":
        return callAnthropic(record, system, messages, signal);
      case "gemini":
        return callGemini(record, system, messages, signal);
      default:
        // openai, groq, ollama, custom, and any id the catalog does not know.
        return callOpenAiCompatible(record, system, messages, signal);
    }
  };
}
