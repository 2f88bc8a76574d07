// The requests of a turn in which the model may call tools, one client per wire format. Each is
// the format's chat request with the tools declared and the conversation's earlier rounds in it;
// the answer is read as the plain clients read it (failures, waits, declined answers, the cap),
// plus the calls it asks for. A refusal of tools fails with ToolsRefused.
import type { ChatKey, ClientOptions, TokenCapMember } from "./clients";
import { apiRoot, exchange, failure, isMissingModel, member, refusesMaxTokens } from "./clients";
import { MaxTokensRefused } from "./errors";
import { callResponses } from "./responses";
import { refusesTools, ToolsRefused } from "./toolRefusals";
import {
  anthropicMessages,
  anthropicTools,
  chatMessages,
  chatTools,
  geminiContents,
  geminiTools,
  readAnthropicReply,
  readChatReply,
  readGeminiReply,
  type ToolDeclaration,
  type ToolMessage,
  type ToolReply,
  type ToolWireFormat,
} from "./toolFormats";
import { readToolStream } from "./toolStreams";

export type ToolClient = (
  record: ChatKey,
  system: string,
  messages: readonly ToolMessage[],
  tools: readonly ToolDeclaration[],
  signal?: AbortSignal,
  options?: ClientOptions,
) => Promise<ToolReply>;

/** The format a provider's key speaks once the model may use tools. */
export function toolFormatOf(provider: string): ToolWireFormat {
  switch (provider) {
    case "anthropic":
      return "anthropic";
    case "gemini":
      return "gemini";
    case "openai":
      return "responses";
    default:
      return "chat";
  }
}

export const callAnthropicTools: ToolClient = async (record, system, messages, tools, signal, options = {}) => {
  const stream = record.streamReplies === true;
  const body = JSON.stringify({
    model: record.model,
    max_tokens: record.maxTokens,
    system,
    messages: anthropicMessages(messages),
    tools: anthropicTools(tools),
    ...(stream && { stream: true }),
  });
  const headers = {
    "content-type": "application/json",
    "x-api-key": record.key,
    "anthropic-version": "2023-06-01",
    // See callAnthropic: every call from the window needs it.
    "anthropic-dangerous-direct-browser-access": "true",
  };
  const onText = options.onText ?? (() => {});
  const reply = await exchange<ToolReply>(
    `${apiRoot(record.baseUrl)}/messages`,
    headers,
    body,
    [record.key],
    signal,
    stream ? (answer, aborted) => readToolStream("anthropic", answer, onText, aborted) : undefined,
  );
  if ("streamed" in reply) return reply.streamed;
  if (!reply.ok) {
    const notFound = (error: unknown) => member(error, "type") === "not_found_error";
    const refused = failure(reply, "Anthropic error", [record.key], options, notFound, record);
    if (refusesTools(reply.status, member(reply.body, "error"))) throw new ToolsRefused(refused.message, reply.status);
    throw refused;
  }
  return readAnthropicReply(reply.body, reply.status);
};

export const callGeminiTools: ToolClient = async (record, system, messages, tools, signal, options = {}) => {
  const stream = record.streamReplies === true;
  const body = JSON.stringify({
    systemInstruction: { parts: [{ text: system }] },
    contents: geminiContents(messages),
    tools: geminiTools(tools),
    generationConfig: { maxOutputTokens: record.maxTokens },
  });
  const method = stream ? "streamGenerateContent?alt=sse&" : "generateContent?";
  const url = `${apiRoot(record.baseUrl)}/models/${record.model}:${method}key=${encodeURIComponent(record.key)}`;
  const onText = options.onText ?? (() => {});
  const reply = await exchange<ToolReply>(
    url,
    { "content-type": "application/json" },
    body,
    [record.key],
    signal,
    stream ? (answer, aborted) => readToolStream("gemini", answer, onText, aborted) : undefined,
  );
  if ("streamed" in reply) return reply.streamed;
  if (!reply.ok) {
    const refused = failure(reply, "Gemini error", [record.key], options, (error) => {
      const message = member(error, "message");
      return (
        member(error, "status") === "NOT_FOUND" && typeof message === "string" && message.includes(`models/${record.model}`)
      );
    }, record);
    if (refusesTools(reply.status, member(reply.body, "error"))) throw new ToolsRefused(refused.message, reply.status);
    throw refused;
  }
  return readGeminiReply(reply.body, reply.status);
};

export const callChatTools: ToolClient = async (record, system, messages, tools, signal, options = {}) => {
  const stream = record.streamReplies === true;
  const cap: TokenCapMember = options.tokenCap ?? "max_tokens";
  const body = JSON.stringify({
    model: record.model,
    [cap]: record.maxTokens,
    messages: chatMessages(system, messages),
    tools: chatTools(tools),
    ...(stream && { stream: true }),
    ...(stream && options.streamUsage === true && { stream_options: { include_usage: true } }),
  });
  const headers: Record<string, string> = { "content-type": "application/json" };
  if (record.key !== "") headers.authorization = `Bearer ${record.key}`;
  const onText = options.onText ?? (() => {});
  const reply = await exchange<ToolReply>(
    `${apiRoot(record.baseUrl)}/chat/completions`,
    headers,
    body,
    [record.key],
    signal,
    stream ? (answer, aborted) => readToolStream("chat", answer, onText, aborted) : undefined,
  );
  if ("streamed" in reply) return reply.streamed;
  if (!reply.ok) {
    const error = member(reply.body, "error");
    const refused = failure(reply, "API error", [record.key], options, (about) => isMissingModel(about, record.model), record);
    if (reply.status === 400 && refusesMaxTokens(error)) throw new MaxTokensRefused(refused.message);
    // Ollama's native answers carry the text as the error member itself.
    if (refusesTools(reply.status, error)) throw new ToolsRefused(refused.message, reply.status);
    throw refused;
  }
  return readChatReply(reply.body, reply.status);
};

export const TOOL_CLIENTS: Record<ToolWireFormat, ToolClient> = {
  anthropic: callAnthropicTools,
  gemini: callGeminiTools,
  chat: callChatTools,
  responses: callResponses,
};
