// Tools in the chat wire formats: how a request declares them, how a reply asks for calls, and how
// the calls and their results go back in the next request. The Responses API has a module of its
// own (responses.ts); this one covers Anthropic messages, Gemini and chat completions.
//
// A reply that asked for tools is sent back exactly as it came (`echo`): Anthropic refuses a tool
// turn whose thinking blocks were dropped, and Gemini one whose thought signatures were. A round
// from another format (the user switched keys between turns) is written afresh from its text and
// calls, which every format accepts for earlier turns.
import type { ProviderMessage } from "./catalog";
import { chatReply, GEMINI_DECLINED, member, usageOf } from "./clients";
import { declinedMessage, ProviderError } from "./errors";
import type { ChatReply } from "./reply";

/** The four shapes a key's requests can take once it lets the model use tools. */
export type ToolWireFormat = "anthropic" | "gemini" | "chat" | "responses";

export interface ToolDeclaration {
  name: string;
  description: string;
  /** A JSON schema of type "object", in the subset every format takes. */
  parameters: Record<string, unknown>;
}

export interface ToolCall {
  /** The provider's id of the call; for a provider that names none, one given by the loop. */
  id: string;
  name: string;
  /** The arguments; empty when they could not be read (see `inputError`). */
  input: Record<string, unknown>;
  /** The arguments text, when it was not a JSON object. */
  inputError?: string;
  /** The provider named no id (Gemini): `id` is ours and is never sent. */
  ownId?: true;
}

export interface ToolResult {
  callId: string;
  name: string;
  /** Exactly what the model is sent. */
  content: string;
  isError: boolean;
}

/** One reply that asked for tools, and the results it was answered with. */
export interface ToolRound {
  format: ToolWireFormat;
  /** The reply as its format sends it back (content blocks, parts, message, output items). */
  echo: unknown;
  /** The reply's own text, before or between its calls. */
  text: string;
  calls: ToolCall[];
  results: ToolResult[];
}

/**
 * A message of the conversation. An assistant message may hold the rounds that came before its
 * text; an empty text with rounds is a turn still under way (nothing is sent after its rounds).
 */
export type ToolMessage = ProviderMessage & { rounds?: readonly ToolRound[] };

/** A reply read in a format that knows tools. */
export interface ToolReply extends ChatReply {
  /** The calls the reply asks for, in its order; none when it is the answer. */
  calls: ToolCall[];
  /** The reply as it is sent back in the next request, exactly as received. */
  echo: unknown;
}

export const TOOL_ARGUMENTS_UNREADABLE = "The arguments of this call are not a JSON object:";

/** Arguments sent as JSON text (chat completions, Responses). */
export function callFromArguments(id: string, name: string, text: unknown): ToolCall {
  const raw = typeof text === "string" ? text : "";
  // Some servers send no arguments at all for a call without parameters.
  if (raw.trim() === "") return { id, name, input: {} };
  try {
    const value: unknown = JSON.parse(raw);
    if (isObject(value)) return { id, name, input: value };
  } catch {
    // Told to the model below, as the call's result.
  }
  return { id, name, input: {}, inputError: raw };
}

// ----- Anthropic messages -----------------------------------------------------------------------

export function anthropicTools(tools: readonly ToolDeclaration[]): unknown[] {
  return tools.map((tool) => ({ name: tool.name, description: tool.description, input_schema: tool.parameters }));
}

export function anthropicMessages(messages: readonly ToolMessage[]): unknown[] {
  const sent: unknown[] = [];
  for (const message of messages) {
    for (const round of message.rounds ?? []) {
      sent.push({ role: "assistant", content: round.format === "anthropic" ? round.echo : anthropicBlocks(round) });
      sent.push({
        role: "user",
        content: round.results.map((result) => ({
          type: "tool_result",
          tool_use_id: result.callId,
          content: result.content,
          ...(result.isError && { is_error: true }),
        })),
      });
    }
    if (message.rounds === undefined || message.content !== "") {
      sent.push({ role: message.role, content: message.content });
    }
  }
  return sent;
}

function anthropicBlocks(round: ToolRound): unknown[] {
  const blocks: unknown[] = round.text === "" ? [] : [{ type: "text", text: round.text }];
  for (const call of round.calls) blocks.push({ type: "tool_use", id: call.id, name: call.name, input: call.input });
  return blocks;
}

/** A whole reply: its content blocks are the echo. */
export function readAnthropicReply(body: unknown, status: number): ToolReply {
  const stopReason = member(body, "stop_reason");
  if (stopReason === "refusal") throw new ProviderError(declinedMessage(stopReason), status);
  const content = member(body, "content");
  const blocks = Array.isArray(content) ? content : [];
  return toolReply(
    chatReply(
      blocks
        .filter((block) => member(block, "type") === "text")
        .map((block) => member(block, "text"))
        .filter((piece): piece is string => typeof piece === "string")
        .join(""),
      stopReason === "max_tokens",
      usageOf(member(body, "usage"), "input_tokens", "output_tokens"),
    ),
    anthropicCalls(blocks),
    blocks,
  );
}

export function anthropicCalls(blocks: readonly unknown[]): ToolCall[] {
  return blocks
    .filter((block) => member(block, "type") === "tool_use")
    .map((block) => {
      const input = member(block, "input");
      const call: ToolCall = { id: stringOf(member(block, "id")), name: stringOf(member(block, "name")), input: {} };
      if (isObject(input)) call.input = input;
      else call.inputError = JSON.stringify(input ?? null);
      return call;
    });
}

// ----- Gemini -----------------------------------------------------------------------------------

export function geminiTools(tools: readonly ToolDeclaration[]): unknown[] {
  return [
    {
      functionDeclarations: tools.map((tool) => ({
        name: tool.name,
        description: tool.description,
        parameters: tool.parameters,
      })),
    },
  ];
}

export function geminiContents(messages: readonly ToolMessage[]): unknown[] {
  const sent: unknown[] = [];
  for (const message of messages) {
    for (const round of message.rounds ?? []) {
      sent.push({ role: "model", parts: round.format === "gemini" ? round.echo : geminiParts(round) });
      // Results go back in a user turn: the API has no "function" role any more.
      sent.push({
        role: "user",
        parts: round.results.map((result) => {
          const call = round.calls.find((candidate) => candidate.id === result.callId);
          return {
            functionResponse: {
              ...(call !== undefined && call.ownId !== true && { id: result.callId }),
              name: result.name,
              response: result.isError ? { error: result.content } : { result: result.content },
            },
          };
        }),
      });
    }
    if (message.rounds === undefined || message.content !== "") {
      sent.push({ role: message.role === "assistant" ? "model" : "user", parts: [{ text: message.content }] });
    }
  }
  return sent;
}

function geminiParts(round: ToolRound): unknown[] {
  const parts: unknown[] = round.text === "" ? [] : [{ text: round.text }];
  for (const call of round.calls) {
    parts.push({ functionCall: { ...(call.ownId !== true && { id: call.id }), name: call.name, args: call.input } });
  }
  return parts;
}

/** A whole reply: the candidate's parts are the echo, thought signatures and all. */
export function readGeminiReply(body: unknown, status: number): ToolReply {
  const candidate = firstOf(member(body, "candidates"));
  const blockReason = member(member(body, "promptFeedback"), "blockReason");
  if (candidate === undefined && typeof blockReason === "string") {
    throw new ProviderError(declinedMessage(blockReason), status);
  }
  const finishReason = member(candidate, "finishReason");
  if (typeof finishReason === "string" && GEMINI_DECLINED.has(finishReason)) {
    throw new ProviderError(declinedMessage(finishReason), status);
  }
  const listed = member(member(candidate, "content"), "parts");
  const parts = Array.isArray(listed) ? listed : [];
  const usage = member(body, "usageMetadata");
  return toolReply(
    chatReply(
      geminiText(parts),
      finishReason === "MAX_TOKENS",
      usageOf(usage, "promptTokenCount", "candidatesTokenCount", member(usage, "thoughtsTokenCount")),
    ),
    geminiCalls(parts),
    parts,
  );
}

/** The answer's text: thoughts are not the answer. */
export function geminiText(parts: readonly unknown[]): string {
  return parts
    .filter((part) => member(part, "thought") !== true)
    .map((part) => member(part, "text"))
    .filter((piece): piece is string => typeof piece === "string")
    .join("");
}

export function geminiCalls(parts: readonly unknown[]): ToolCall[] {
  const calls: ToolCall[] = [];
  for (const part of parts) {
    const call = member(part, "functionCall");
    if (call === undefined) continue;
    const id = member(call, "id");
    const args = member(call, "args");
    const read: ToolCall = { id: typeof id === "string" ? id : "", name: stringOf(member(call, "name")), input: {} };
    if (typeof id !== "string") read.ownId = true;
    if (isObject(args)) read.input = args;
    else if (args !== undefined) read.inputError = JSON.stringify(args);
    calls.push(read);
  }
  return calls;
}

// ----- Chat completions -------------------------------------------------------------------------

export function chatTools(tools: readonly ToolDeclaration[]): unknown[] {
  return tools.map((tool) => ({
    type: "function",
    function: { name: tool.name, description: tool.description, parameters: tool.parameters },
  }));
}

export function chatMessages(system: string, messages: readonly ToolMessage[]): unknown[] {
  const sent: unknown[] = [{ role: "system", content: system }];
  for (const message of messages) {
    for (const round of message.rounds ?? []) {
      sent.push(round.format === "chat" ? round.echo : chatAssistant(round));
      for (const result of round.results) {
        sent.push({ role: "tool", tool_call_id: result.callId, content: result.content });
      }
    }
    if (message.rounds === undefined || message.content !== "") {
      sent.push({ role: message.role, content: message.content });
    }
  }
  return sent;
}

function chatAssistant(round: ToolRound): unknown {
  return {
    role: "assistant",
    content: round.text === "" ? null : round.text,
    tool_calls: round.calls.map((call) => ({
      id: call.id,
      type: "function",
      function: { name: call.name, arguments: JSON.stringify(call.input) },
    })),
  };
}

/**
 * The assistant message as it is sent back: its content and its calls exactly as received, and
 * nothing else of what the server added (reasoning, refusal, annotations), which strict servers
 * refuse to be sent.
 */
export function chatEcho(content: unknown, toolCalls: unknown): unknown {
  return { role: "assistant", content: content ?? null, tool_calls: toolCalls };
}

export function chatCalls(toolCalls: unknown): ToolCall[] {
  if (!Array.isArray(toolCalls)) return [];
  return toolCalls.map((call) => {
    const fn = member(call, "function");
    return callFromArguments(stringOf(member(call, "id")), stringOf(member(fn, "name")), member(fn, "arguments"));
  });
}

/** A whole reply: the assistant message with its tool_calls is the echo. */
export function readChatReply(body: unknown, status: number): ToolReply {
  const choice = firstOf(member(body, "choices"));
  const finishReason = member(choice, "finish_reason");
  if (finishReason === "content_filter") throw new ProviderError(declinedMessage(finishReason), status);
  const message = member(choice, "message");
  const content = member(message, "content");
  const toolCalls = member(message, "tool_calls");
  const usage = member(body, "usage");
  const calls = chatCalls(toolCalls);
  return toolReply(
    chatReply(
      typeof content === "string" ? content : "",
      finishReason === "length",
      usageOf(usage, "prompt_tokens", "completion_tokens", member(member(usage, "completion_tokens_details"), "reasoning_tokens")),
    ),
    calls,
    calls.length > 0 ? chatEcho(content, toolCalls) : undefined,
  );
}

// ----- Shared -----------------------------------------------------------------------------------

export function toolReply(reply: ChatReply, calls: ToolCall[], echo: unknown): ToolReply {
  return { ...reply, calls, echo };
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function stringOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function firstOf(value: unknown): unknown {
  return Array.isArray(value) ? value[0] : undefined;
}
