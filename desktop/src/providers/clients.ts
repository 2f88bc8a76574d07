// The three chat wire formats. Each sends one POST with a compact JSON body whose members are in
// the order the provider documents, asks for the whole reply at once, and reads the body as JSON
// before looking at the status, so an HTML error page fails with the JSON reader's own message.
import type { ApiKeyRecord } from "../keys/keyStore";
import { maskKey } from "../keys/keyStore";
import type { ProviderMessage } from "./catalog";

/** What a client reads of the key record. */
export type ChatKey = Pick<ApiKeyRecord, "key" | "baseUrl" | "model" | "maxTokens">;

/** An aborted request fails with REQUEST_STOPPED, whatever the HTTP client says about it. */
export type ChatClient = (
  record: ChatKey,
  system: string,
  messages: ProviderMessage[],
  signal?: AbortSignal,
) => Promise<string>;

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

export const callAnthropic: ChatClient = async (record, system, messages, signal) => {
  const body = JSON.stringify({
    model: record.model,
    max_tokens: record.maxTokens,
    system,
    messages: messages.map((message) => ({ role: message.role, content: message.content })),
  });
  const headers = {
    "content-type": "application/json",
    "x-api-key": record.key,
    "anthropic-version": "2023-06-01",
    // Anthropic refuses requests that carry a web page's Origin unless they say they come from a
    // browser on purpose; every call from our window would fail without this header.
    "anthropic-dangerous-direct-browser-access": "true",
  };
  const reply = await exchange(`${apiRoot(record.baseUrl)}/messages`, headers, body, [record.key], signal);
  if (!reply.ok) throw failure(reply, "Anthropic error", [record.key]);
  // A reply may come in several text blocks (around a tool call, say); all of them are the answer.
  return joinedText(member(reply.body, "content"), (block) => member(block, "type") === "text");
};

export const callOpenAiCompatible: ChatClient = async (record, system, messages, signal) => {
  const body = JSON.stringify({
    model: record.model,
    max_tokens: record.maxTokens,
    messages: [
      { role: "system", content: system },
      ...messages.map((message) => ({ role: message.role, content: message.content })),
    ],
  });
  const headers: Record<string, string> = { "content-type": "application/json" };
  // Local servers need no key; an empty one sends no authorization at all.
  if (record.key !== "") headers.authorization = `Bearer ${record.key}`;
  const url = `${apiRoot(record.baseUrl)}/chat/completions`;
  const reply = await exchange(url, headers, body, [record.key], signal);
  if (!reply.ok) throw failure(reply, "API error", [record.key]);
  return text(member(member(first(member(reply.body, "choices")), "message"), "content"));
};

export const callGemini: ChatClient = async (record, system, messages, signal) => {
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
  const url = `${apiRoot(record.baseUrl)}/models/${record.model}:generateContent?key=${encodedKey}`;
  const secrets = [record.key];
  const reply = await exchange(url, { "content-type": "application/json" }, body, secrets, signal);
  if (!reply.ok) throw failure(reply, "Gemini error", secrets);
  const candidate = first(member(reply.body, "candidates"));
  // Thinking models put their reasoning in parts marked as thoughts; that is not the answer.
  return joinedText(member(member(candidate, "content"), "parts"), (part) => member(part, "thought") !== true);
};

interface Reply {
  ok: boolean;
  status: number;
  body: unknown;
}

async function exchange(
  url: string,
  headers: Record<string, string>,
  body: string,
  secrets: string[],
  signal: AbortSignal | undefined,
): Promise<Reply> {
  try {
    const response = await fetch(url, { method: "POST", headers, body, signal });
    const text = await response.text();
    return {
      ok: response.status >= 200 && response.status <= 299,
      status: response.status,
      body: JSON.parse(text),
    };
  } catch (error) {
    // Engines word an abort differently ("Fetch is aborted", "This operation was aborted").
    // eslint-disable-next-line preserve-caught-error -- a stop is a stop, whatever was thrown
    if (signal?.aborted) throw new Error(REQUEST_STOPPED);
    // The HTTP client's or the JSON reader's own message. Some clients name the URL (which holds
    // the Gemini key) or a refused header value in it.
    // eslint-disable-next-line preserve-caught-error -- as a cause it would carry the key on
    throw new Error(hideSecrets(error instanceof Error ? error.message : String(error), secrets));
  }
}

function failure(reply: Reply, fallback: string, secrets: string[]): Error {
  const message = member(member(reply.body, "error"), "message");
  // An empty message is still the provider's word; the panel shows its own fallback for it.
  if (typeof message === "string") return new Error(hideSecrets(message, secrets));
  return new Error(`${fallback} (${reply.status})`);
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

function member(value: unknown, name: string): unknown {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  return (value as Record<string, unknown>)[name];
}

function first(value: unknown): unknown {
  return Array.isArray(value) ? value[0] : undefined;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The "text" of every element that `keep` accepts, joined in order; "" when there is no list. */
function joinedText(list: unknown, keep: (element: unknown) => boolean): string {
  if (!Array.isArray(list)) return "";
  return list
    .filter(keep)
    .map((element) => member(element, "text"))
    .filter((value): value is string => typeof value === "string")
    .join("");
}
