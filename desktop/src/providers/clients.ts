// The three chat wire formats. Each sends one POST with a compact JSON body whose members are in
// the order the provider documents. A key that streams replies asks for server-sent events and
// reads them as they arrive; any other answer (every answer to a key that does not stream, an
// error status, a server that ignored the flag) is read whole as JSON before the status is looked
// at, so an HTML error page fails with the JSON reader's own message.
import type { ApiKeyRecord } from "../keys/keyStore";
import { maskKey } from "../keys/keyStore";
import type { ProviderMessage } from "./catalog";
import {
  declinedMessage,
  isPlanTooSmall,
  isWaitStatus,
  MaxTokensRefused,
  PICK_ANOTHER_MODEL,
  PLAN_TOO_SMALL,
  ProviderError,
  secondsFromMessage,
  secondsFromRetryAfter,
  secondsFromRetryInfo,
  waitingFailure,
  withSentence,
} from "./errors";
import { contextOverflow } from "./contextOverflow";
import type { ChatReply, TokenUsage } from "./reply";
import { readReplyText } from "./replyBody";
import { isEventStream, readStreamedReply, type OnText, type WireFormat } from "./streamFormats";

/** What a client reads of the key record. */
export type ChatKey = Pick<ApiKeyRecord, "key" | "baseUrl" | "model" | "maxTokens" | "streamReplies">;

/** The member that carries the output-token cap in a chat completions request. */
export type TokenCapMember = "max_tokens" | "max_completion_tokens";

export interface ClientOptions {
  /** The clock, for a `retry-after` given as a date. */
  now?: () => number;
  /** Chat completions only; `max_tokens` unless the model refused it. */
  tokenCap?: TokenCapMember;
  /**
   * Chat completions streams only: ask for the usage chunk. OpenAI's own API knows the member;
   * some compatible servers refuse a request that carries a member they do not know.
   */
  streamUsage?: boolean;
  /** A streamed reply's text, piece by piece as it arrives; never called for a whole reply. */
  onText?: OnText;
}

/**
 * An aborted request fails with REQUEST_STOPPED, whatever the HTTP client says about it. A failure
 * that the provider answered is a ProviderError.
 */
export type ChatClient = (
  record: ChatKey,
  system: string,
  messages: ProviderMessage[],
  signal?: AbortSignal,
  options?: ClientOptions,
) => Promise<ChatReply>;

export const REQUEST_STOPPED = "Request stopped";

export const NO_BASE_URL = "This key has no base URL. Add it again in Settings with its endpoint's base URL.";
export const BASE_URL_NOT_HTTP = "This key's base URL is not a full http:// or https:// address.";

/**
 * Refuses a base URL that would not reach a provider. In the web view an empty or relative one
 * resolves against the app's own origin, which would then receive the key.
 */
export function checkBaseUrl(baseUrl: string): void {
  if (baseUrl.trim() === "") throw new Error(NO_BASE_URL);
  let protocol: string;
  try {
    protocol = new URL(baseUrl).protocol;
  } catch {
    throw new Error(BASE_URL_NOT_HTTP);
  }
  if (protocol !== "http:" && protocol !== "https:") throw new Error(BASE_URL_NOT_HTTP);
}

/** The base URL with one trailing "/" removed (a second one stays). */
export function apiRoot(baseUrl: string): string {
  checkBaseUrl(baseUrl);
  return baseUrl.endsWith("/") ? baseUrl.slice(0, -1) : baseUrl;
}

export const callAnthropic: ChatClient = async (record, system, messages, signal, options = {}) => {
  const body = JSON.stringify({
    model: record.model,
    max_tokens: record.maxTokens,
    system,
    messages: messages.map((message) => ({ role: message.role, content: message.content })),
    ...(streams(record) && { stream: true }),
  });
  const headers = {
    "content-type": "application/json",
    "x-api-key": record.key,
    "anthropic-version": "2023-06-01",
    // Anthropic refuses requests that carry a web page's Origin unless they say they come from a
    // browser on purpose; every call from our window would fail without this header.
    "anthropic-dangerous-direct-browser-access": "true",
  };
  const url = `${apiRoot(record.baseUrl)}/messages`;
  const reply = await exchange(url, headers, body, [record.key], signal, streamOf("anthropic", record, options));
  if ("streamed" in reply) return reply.streamed;
  if (!reply.ok) {
    const notFound = (error: unknown) => member(error, "type") === "not_found_error";
    throw failure(reply, "Anthropic error", [record.key], options, notFound, record);
  }
  const stopReason = member(reply.body, "stop_reason");
  if (stopReason === "refusal") throw new ProviderError(declinedMessage(stopReason), reply.status);
  return chatReply(
    // A reply may come in several text blocks (around a tool call, say); all of them are the answer.
    joinedText(member(reply.body, "content"), (block) => member(block, "type") === "text"),
    stopReason === "max_tokens",
    usageOf(member(reply.body, "usage"), "input_tokens", "output_tokens"),
  );
};

export const callOpenAiCompatible: ChatClient = async (record, system, messages, signal, options = {}) => {
  // Both members hold the same value in the same place; most servers know only the first.
  const body = JSON.stringify({
    model: record.model,
    [options.tokenCap ?? "max_tokens"]: record.maxTokens,
    messages: [
      { role: "system", content: system },
      ...messages.map((message) => ({ role: message.role, content: message.content })),
    ],
    ...(streams(record) && { stream: true }),
    ...(streams(record) && options.streamUsage === true && { stream_options: { include_usage: true } }),
  });
  const headers: Record<string, string> = { "content-type": "application/json" };
  // Local servers need no key; an empty one sends no authorization at all.
  if (record.key !== "") headers.authorization = `Bearer ${record.key}`;
  const url = `${apiRoot(record.baseUrl)}/chat/completions`;
  const reply = await exchange(url, headers, body, [record.key], signal, streamOf("openai", record, options));
  if ("streamed" in reply) return reply.streamed;
  if (!reply.ok) {
    const error = member(reply.body, "error");
    const missing = (about: unknown) => isMissingModel(about, record.model);
    const refused = failure(reply, "API error", [record.key], options, missing, record);
    if (reply.status === 400 && refusesMaxTokens(error)) throw new MaxTokensRefused(refused.message);
    throw refused;
  }
  const choice = first(member(reply.body, "choices"));
  const finishReason = member(choice, "finish_reason");
  if (finishReason === "content_filter") throw new ProviderError(declinedMessage(finishReason), reply.status);
  const usage = member(reply.body, "usage");
  return chatReply(
    text(member(member(choice, "message"), "content")),
    finishReason === "length",
    usageOf(usage, "prompt_tokens", "completion_tokens", member(member(usage, "completion_tokens_details"), "reasoning_tokens")),
  );
};

/**
 * OpenAI's answer to `max_tokens` sent to a model that takes only `max_completion_tokens`: the
 * member refused as such (the code, naming `max_tokens` or the other member), or a message saying
 * that `max_tokens` is not supported. A 400 about the member's value (too large for the model)
 * names the parameter too, and is no refusal of the member.
 */
export function refusesMaxTokens(error: unknown): boolean {
  const param = member(error, "param");
  const message = member(error, "message");
  if (member(error, "code") === "unsupported_parameter") {
    return param === "max_tokens" || (typeof message === "string" && message.includes("max_completion_tokens"));
  }
  return typeof message === "string" && /'?max_tokens'? is not supported/i.test(message);
}

/** OpenAI and Groq name the code; Ollama and other servers name the model in the message. */
export function isMissingModel(error: unknown, model: string): boolean {
  if (member(error, "code") === "model_not_found") return true;
  const message = member(error, "message");
  return model !== "" && typeof message === "string" && message.includes(model);
}

export const callGemini: ChatClient = async (record, system, messages, signal, options = {}) => {
  const body = JSON.stringify({
    systemInstruction: { parts: [{ text: system }] },
    contents: messages.map((message) => ({
      role: message.role === "assistant" ? "model" : "user",
      parts: [{ text: message.content }],
    })),
    generationConfig: { maxOutputTokens: record.maxTokens },
  });
  // The key travels in the query only; encodeURIComponent leaves exactly A-Z a-z 0-9 - _ . ! ~ * ' ( )
  // as they are and writes every other UTF-8 byte as %XX with upper-case digits.
  const encodedKey = encodeURIComponent(record.key);
  // The streaming method answers with a JSON array unless asked for server-sent events.
  const method = streams(record) ? "streamGenerateContent?alt=sse&" : "generateContent?";
  const url = `${apiRoot(record.baseUrl)}/models/${record.model}:${method}key=${encodedKey}`;
  const secrets = [record.key];
  const headers = { "content-type": "application/json" };
  const reply = await exchange(url, headers, body, secrets, signal, streamOf("gemini", record, options));
  if ("streamed" in reply) return reply.streamed;
  if (!reply.ok) {
    throw failure(reply, "Gemini error", secrets, options, (error) => {
      const message = member(error, "message");
      return (
        member(error, "status") === "NOT_FOUND" &&
        typeof message === "string" &&
        message.includes(`models/${record.model}`)
      );
    }, record);
  }
  const candidate = first(member(reply.body, "candidates"));
  // A prompt that was blocked gets no candidate at all, only the reason.
  const blockReason = member(member(reply.body, "promptFeedback"), "blockReason");
  if (candidate === undefined && typeof blockReason === "string") {
    // The provider's own word, so it is shown as its messages are.
    throw new ProviderError(hideSecrets(declinedMessage(blockReason), secrets), reply.status);
  }
  const finishReason = member(candidate, "finishReason");
  if (typeof finishReason === "string" && GEMINI_DECLINED.has(finishReason)) {
    throw new ProviderError(declinedMessage(finishReason), reply.status);
  }
  const usage = member(reply.body, "usageMetadata");
  return chatReply(
    // Thinking models put their reasoning in parts marked as thoughts; that is not the answer.
    joinedText(member(member(candidate, "content"), "parts"), (part) => member(part, "thought") !== true),
    finishReason === "MAX_TOKENS",
    usageOf(usage, "promptTokenCount", "candidatesTokenCount", member(usage, "thoughtsTokenCount")),
  );
};

/** Gemini's reasons for ending a reply because it would not give one. */
export const GEMINI_DECLINED = new Set(["SAFETY", "RECITATION", "PROHIBITED_CONTENT", "BLOCKLIST", "SPII"]);

export function chatReply(replyText: string, cutOff: boolean, usage: TokenUsage | undefined): ChatReply {
  return usage === undefined ? { text: replyText, cutOff } : { text: replyText, cutOff, usage };
}

/**
 * The usage a reply reported. A provider may leave out a count that is zero (Gemini does for
 * the output of a reply that was all thinking), so only a usage without the input count is none.
 */
export function usageOf(usage: unknown, inputName: string, outputName: string, reasoning?: unknown): TokenUsage | undefined {
  const input = member(usage, inputName);
  if (!isCount(input)) return undefined;
  const output = member(usage, outputName);
  const counted: TokenUsage = { input, output: isCount(output) ? output : 0 };
  if (isCount(reasoning)) counted.reasoning = reasoning;
  return counted;
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

/** Whether the key asks for its replies as server-sent events. */
export function streams(record: ChatKey): boolean {
  return record.streamReplies === true;
}

/** Reads a streamed answer to its end (see streamFormats). */
export type StreamReader<T> = (response: Response, signal: AbortSignal | undefined) => Promise<T>;

function streamOf(format: WireFormat, record: ChatKey, options: ClientOptions): StreamReader<ChatReply> | undefined {
  if (!streams(record)) return undefined;
  const onText = options.onText ?? (() => {});
  return (response, signal) => readStreamedReply(format, response, onText, signal);
}

export interface Reply {
  ok: boolean;
  status: number;
  body: unknown;
  /** Readable only when the provider exposes it to the page. */
  retryAfter: string | null;
}

/**
 * Sends the request and reads the answer: a streamed reply to its end when one was asked for and
 * came, otherwise the whole body as JSON.
 */
export async function exchange<T = ChatReply>(
  url: string,
  headers: Record<string, string>,
  body: string,
  secrets: string[],
  signal: AbortSignal | undefined,
  readStream?: StreamReader<T>,
): Promise<Reply | { streamed: T }> {
  try {
    const response = await fetch(url, { method: "POST", headers, body, signal });
    if (readStream !== undefined && response.ok && isEventStream(response)) {
      return { streamed: await readStream(response, signal) };
    }
    const text = await readReplyText(response);
    return {
      ok: response.status >= 200 && response.status <= 299,
      status: response.status,
      body: JSON.parse(text),
      retryAfter: response.headers.get("retry-after"),
    };
  } catch (error) {
    // Engines word an abort differently ("Fetch is aborted", "This operation was aborted").
    // eslint-disable-next-line preserve-caught-error -- a stop is a stop, whatever was thrown
    if (signal?.aborted) throw new Error(REQUEST_STOPPED);
    // An error event or a declined answer in a stream: the provider's word, which may quote the key.
    if (error instanceof ProviderError) {
      throw new ProviderError(hideSecrets(error.message, secrets), error.status, error.retryAfterSeconds);
    }
    // The HTTP client's or the JSON reader's own message. Some clients name the URL (which holds
    // the Gemini key) or a refused header value in it.
    // eslint-disable-next-line preserve-caught-error -- as a cause it would carry the key on
    throw new Error(hideSecrets(error instanceof Error ? error.message : String(error), secrets));
  }
}

/**
 * The provider's message, or the format's fallback with the status, followed by what to do: the
 * wait a busy or limiting provider named (its header, Gemini's RetryInfo, or its message), or, for
 * a model the provider does not have (`isMissingModel` reads the error object), a pointer to the
 * key's model. A conversation too long for the model is a ContextTooLong with our own text.
 */
export function failure(
  reply: Reply,
  fallback: string,
  secrets: string[],
  options: ClientOptions,
  isMissingModel: (error: unknown) => boolean,
  /** The key asked: with it, a refusal of a conversation too long for its model is named so. */
  about?: Pick<ChatKey, "model">,
): ProviderError {
  const error = member(reply.body, "error");
  const tooLong = about === undefined ? undefined : contextOverflow(reply.status, error, about.model);
  if (tooLong !== undefined) return tooLong;
  const message = member(error, "message");
  // An empty message is still the provider's word; the panel shows its own fallback for it.
  const shown = typeof message === "string" ? hideSecrets(message, secrets) : `${fallback} (${reply.status})`;
  if (isWaitStatus(reply.status)) {
    const now = (options.now ?? Date.now)();
    const wait =
      secondsFromRetryAfter(reply.retryAfter, now) ?? secondsFromRetryInfo(error) ?? secondsFromMessage(message);
    if (wait !== undefined) return waitingFailure(shown, reply.status, wait);
  }
  if (isPlanTooSmall(reply.status, error)) return new ProviderError(PLAN_TOO_SMALL, reply.status);
  if (reply.status === 404 && error !== undefined && isMissingModel(error)) {
    return new ProviderError(withSentence(shown, PICK_ANOTHER_MODEL), reply.status);
  }
  return new ProviderError(shown, reply.status);
}

/** Keys shorter than this are not masked in place: their masked form would garble the text. */
const MASKABLE_KEY_LENGTH = 8;

/**
 * Puts the masked form in place of every occurrence of a key in a text that the user will see,
 * raw or percent-encoded (any of its characters may be escaped, with hex digits in either case).
 * A short key cannot be replaced without garbling the text around it (a key "ab" is in many
 * words), so a text that holds one is dropped whole: the empty text, for which the calling panel
 * shows its fallback.
 */
export function hideSecrets(message: string, secrets: string[]): string {
  let shown = message;
  for (const secret of secrets) {
    if (secret === "") continue;
    const pattern = secretPattern(secret);
    if (secret.length < MASKABLE_KEY_LENGTH) {
      if (pattern.test(shown)) return "";
      continue;
    }
    shown = shown.replace(pattern, () => maskKey(secret));
  }
  return shown;
}

/** Matches the secret with each character as itself or as its UTF-8 bytes in %XX escapes. */
function secretPattern(secret: string): RegExp {
  const encoder = new TextEncoder();
  let source = "";
  for (const character of secret) {
    const escaped = Array.from(encoder.encode(character), (byte) => {
      const hex = byte.toString(16).toUpperCase().padStart(2, "0");
      return `%${[...hex].map(eitherCase).join("")}`;
    }).join("");
    source += `(?:${character.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}|${escaped})`;
  }
  return new RegExp(source, "g");
}

function eitherCase(digit: string): string {
  return /[A-F]/.test(digit) ? `[${digit}${digit.toLowerCase()}]` : digit;
}

export function member(value: unknown, name: string): unknown {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  return (value as Record<string, unknown>)[name];
}

export function first(value: unknown): unknown {
  return Array.isArray(value) ? value[0] : undefined;
}

export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The "text" of every element that `keep` accepts, joined in order; "" when there is no list. */
export function joinedText(list: unknown, keep: (element: unknown) => boolean): string {
  if (!Array.isArray(list)) return "";
  return list
    .filter(keep)
    .map((element) => member(element, "text"))
    .filter((value): value is string => typeof value === "string")
    .join("");
}
