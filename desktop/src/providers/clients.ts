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

/** The base URL with one trailing "/" removed (a second one stays). */
export function apiRoot(baseUrl: string): string {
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
  const content = member(reply.body, "content");
  const part = Array.isArray(content) ? content.find((item) => member(item, "type") === "text") : undefined;
  return text(member(part, "text"));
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
  const secrets = [record.key, encodedKey];
  const reply = await exchange(url, { "content-type": "application/json" }, body, secrets, signal);
  if (!reply.ok) throw failure(reply, "Gemini error", secrets);
  const candidate = first(member(reply.body, "candidates"));
  return text(member(first(member(member(candidate, "content"), "parts")), "text"));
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
    if (signal?.aborted) throw new Error(REQUEST_STOPPED);
    // The HTTP client's or the JSON reader's own message. Some clients name the URL (which holds
    // the Gemini key) or a refused header value in it.
    throw new Error(hideSecrets(error instanceof Error ? error.message : String(error), secrets));
  }
}

function failure(reply: Reply, fallback: string, secrets: string[]): Error {
  const message = member(member(reply.body, "error"), "message");
  if (typeof message === "string" && message !== "") return new Error(hideSecrets(message, secrets));
  return new Error(`${fallback} (${reply.status})`);
}

/** Puts the masked form in place of every occurrence of a key in a text that the user will see. */
export function hideSecrets(message: string, secrets: string[]): string {
  let shown = message;
  for (const secret of secrets) {
    if (secret.trim() === "") continue;
    shown = shown.split(secret).join(maskKey(secret));
  }
  return shown;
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
