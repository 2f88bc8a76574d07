// The one way the agent asks a model: within the key's per-minute budget, recording the key's
// use, in the wire format of the key's provider.
import type { ApiKeyRecord, KeyStore } from "../keys/keyStore";
import type { RateLimiter } from "../keys/rateLimiter";
import type { ProviderMessage } from "./catalog";
import { callAnthropic, callGemini, callOpenAiCompatible, checkBaseUrl, type ClientOptions } from "./clients";
import { MaxTokensRefused } from "./errors";
import type { ChatReply } from "./reply";
import type { OnText } from "./streamFormats";

/**
 * `onText` gets a streamed reply's text piece by piece as it arrives (for a key that streams
 * replies); the promise still resolves with the whole reply, or fails as a whole reply fails.
 */
export type SendChat = (
  record: ApiKeyRecord,
  system: string,
  messages: ProviderMessage[],
  signal?: AbortSignal,
  onText?: OnText,
) => Promise<ChatReply>;

export interface ChatDependencies {
  keys: Pick<KeyStore, "markKeyUsed" | "rememberMaxTokensMember">;
  limiter: Pick<RateLimiter, "admitRequest">;
  /** The clock for a wait the provider names as a date; the wall clock when not given. */
  now?: () => number;
}

export function rateLimitMessage(rpmLimit: number): string {
  return `Rate limit reached (${rpmLimit} requests/min). Wait a moment and retry.`;
}

/**
 * A chat completions key whose model refused `max_tokens` and took `max_completion_tokens` keeps
 * that on its record, so later requests, also in later runs, send the other member at once.
 */
export function createChatSender({ keys, limiter, now }: ChatDependencies): SendChat {
  // The switches the local store refused to keep (it was full), by key, model and address: for
  // this run they save a refused round trip per request all the same.
  const unstoredSwitches = new Set<string>();

  function admit(record: ApiKeyRecord): void {
    if (!limiter.admitRequest(record)) throw new Error(rateLimitMessage(record.rpmLimit));
    // The time of sending, whatever the outcome; a request stopped later still counted.
    keys.markKeyUsed(record.id);
  }

  return async (record, system, messages, signal, onText) => {
    // A key that cannot reach any provider is refused before it is counted.
    checkBaseUrl(record.baseUrl);
    admit(record);
    const options: ClientOptions = {};
    if (now !== undefined) options.now = now;
    if (onText !== undefined) options.onText = onText;
    if (record.provider === "openai") options.streamUsage = true;
    switch (record.provider) {
      case "anthropic":
        return callAnthropic(record, system, messages, signal, options);
      case "gemini":
        return callGemini(record, system, messages, signal, options);
    }
    // openai, groq, ollama, custom, and any id the catalog does not know. Most of these servers
    // ignore or refuse max_completion_tokens, so it is sent only to a model that asked for it.
    const remembered = `${record.id}\n${record.model}\n${record.baseUrl}`;
    // Callers read the record afresh for each request, so a switch made by the last one shows here.
    if (record.maxTokensMember === "max_completion_tokens" || unstoredSwitches.has(remembered)) {
      return callOpenAiCompatible(record, system, messages, signal, { ...options, tokenCap: "max_completion_tokens" });
    }
    try {
      return await callOpenAiCompatible(record, system, messages, signal, options);
    } catch (failure) {
      if (!(failure instanceof MaxTokensRefused)) throw failure;
    }
    try {
      keys.rememberMaxTokensMember(record.id, record);
    } catch {
      unstoredSwitches.add(remembered);
    }
    // Another request like any: within the budget, and it counts.
    admit(record);
    return callOpenAiCompatible(record, system, messages, signal, { ...options, tokenCap: "max_completion_tokens" });
  };
}
