// OpenAI's Responses API (POST {base}/responses), the only way OpenAI's current models take tools.
// A key of provider "openai" that lets the model read the project sends its turns here; without
// that choice it keeps the chat completions request.
//
// Nothing is kept on OpenAI's side (`store: false`): every request carries the whole conversation
// as input items. The reasoning a model did before its calls is asked for in encrypted form
// (`include`) and sent back with the rest of the reply's output items, exactly as received.
import type { ChatKey, ClientOptions } from "./clients";
import { apiRoot, chatReply, exchange, failure, isMissingModel, member, usageOf } from "./clients";
import { declinedMessage, ProviderError } from "./errors";
import { readEvents, type ByteSource } from "./eventStream";
import type { ChatReply } from "./reply";
import { STREAM_CUT_SHORT, type OnText } from "./streamFormats";
import {
  callFromArguments,
  toolReply,
  type ToolCall,
  type ToolDeclaration,
  type ToolMessage,
  type ToolReply,
} from "./toolFormats";
import { refusesTools, ToolsRefused } from "./toolRefusals";

export const RESPONSES_INCLUDE = ["reasoning.encrypted_content"];

export function responsesTools(tools: readonly ToolDeclaration[]): unknown[] {
  return tools.map((tool) => ({
    type: "function",
    name: tool.name,
    description: tool.description,
    parameters: tool.parameters,
  }));
}

/** The conversation as input items: messages, and each round's output items and call outputs. */
export function responsesInput(messages: readonly ToolMessage[]): unknown[] {
  const items: unknown[] = [];
  for (const message of messages) {
    for (const round of message.rounds ?? []) {
      if (round.format === "responses" && Array.isArray(round.echo)) {
        items.push(...(round.echo as unknown[]));
      } else {
        if (round.text !== "") items.push({ role: "assistant", content: round.text });
        for (const call of round.calls) {
          items.push({ type: "function_call", call_id: call.id, name: call.name, arguments: JSON.stringify(call.input) });
        }
      }
      for (const result of round.results) {
        items.push({ type: "function_call_output", call_id: result.callId, output: result.content });
      }
    }
    if (message.rounds === undefined || message.content !== "") {
      items.push({ role: message.role, content: message.content });
    }
  }
  return items;
}

export function responsesBody(
  record: Pick<ChatKey, "model" | "maxTokens">,
  system: string,
  messages: readonly ToolMessage[],
  tools: readonly ToolDeclaration[],
  stream: boolean,
): string {
  return JSON.stringify({
    model: record.model,
    instructions: system,
    input: responsesInput(messages),
    tools: responsesTools(tools),
    max_output_tokens: record.maxTokens,
    store: false,
    include: RESPONSES_INCLUDE,
    ...(stream && { stream: true }),
  });
}

/**
 * A response object, whole or as the last event of a stream gives it. `items` are its output
 * items when the stream gave them one by one.
 */
export function readResponse(response: unknown, status: number, items?: readonly unknown[]): ToolReply {
  const state = member(response, "status");
  if (state === "failed") {
    const message = member(member(response, "error"), "message");
    throw new ProviderError(typeof message === "string" ? message : "OpenAI error", status);
  }
  const reason = member(member(response, "incomplete_details"), "reason");
  if (state === "incomplete" && reason === "content_filter") throw new ProviderError(declinedMessage(reason), status);
  const listed = member(response, "output");
  const output = items !== undefined && items.length > 0 ? items : Array.isArray(listed) ? listed : [];
  const texts: string[] = [];
  const calls: ToolCall[] = [];
  for (const item of output) {
    switch (member(item, "type")) {
      case "message": {
        const content = member(item, "content");
        for (const part of Array.isArray(content) ? content : []) {
          if (member(part, "type") === "refusal") throw new ProviderError(declinedMessage("refusal"), status);
          const text = member(part, "text");
          if (member(part, "type") === "output_text" && typeof text === "string") texts.push(text);
        }
        break;
      }
      case "function_call":
        calls.push(callFromArguments(stringOf(member(item, "call_id")), stringOf(member(item, "name")), member(item, "arguments")));
        break;
    }
  }
  const usage = member(response, "usage");
  const reply: ChatReply = chatReply(
    texts.join(""),
    state === "incomplete" && reason === "max_output_tokens",
    usageOf(usage, "input_tokens", "output_tokens", member(member(usage, "output_tokens_details"), "reasoning_tokens")),
  );
  return toolReply(reply, calls, calls.length > 0 ? [...output] : undefined);
}

/** The stream's terminal events carry the whole response; they are the last the stream sends. */
const FINAL_EVENTS = new Set(["response.completed", "response.incomplete", "response.failed"]);

/**
 * response.output_text.delta gives the text as it comes, response.output_item.done each whole
 * item (a reasoning item with its encrypted content, a call with its arguments), and a terminal
 * event the status and usage. `error` fails the reply with its message.
 */
export async function readResponsesStream(
  response: { body: ByteSource | null; status: number },
  onText: OnText,
  signal?: AbortSignal,
): Promise<ToolReply> {
  const items = new Map<number, unknown>();
  let final: unknown;
  const body = response.body ?? new ReadableStream<Uint8Array>({ start: (controller) => controller.close() });
  for await (const event of readEvents(body, signal)) {
    const data = JSON.parse(event.data) as unknown;
    const type = event.event ?? member(data, "type");
    if (type === "response.output_text.delta") {
      const delta = member(data, "delta");
      if (typeof delta === "string" && delta !== "") onText(delta);
    } else if (type === "response.output_item.done") {
      const index = member(data, "output_index");
      items.set(typeof index === "number" ? index : items.size, member(data, "item"));
    } else if (type === "error") {
      const message = member(data, "message") ?? member(member(data, "error"), "message");
      throw new ProviderError(typeof message === "string" ? message : "OpenAI error", response.status);
    } else if (typeof type === "string" && FINAL_EVENTS.has(type)) {
      final = member(data, "response");
      break;
    }
  }
  if (final === undefined) throw new Error(STREAM_CUT_SHORT);
  const ordered = [...items.entries()].sort(([a], [b]) => a - b).map(([, item]) => item);
  return readResponse(final, response.status, ordered);
}

/** Sends one request of a turn; fails as the other clients fail (see ChatClient). */
export async function callResponses(
  record: ChatKey,
  system: string,
  messages: readonly ToolMessage[],
  tools: readonly ToolDeclaration[],
  signal?: AbortSignal,
  options: ClientOptions = {},
): Promise<ToolReply> {
  const stream = record.streamReplies === true;
  const body = responsesBody(record, system, messages, tools, stream);
  const headers: Record<string, string> = { "content-type": "application/json" };
  if (record.key !== "") headers.authorization = `Bearer ${record.key}`;
  const onText = options.onText ?? (() => {});
  const reply = await exchange<ToolReply>(
    `${apiRoot(record.baseUrl)}/responses`,
    headers,
    body,
    [record.key],
    signal,
    stream ? (answer, aborted) => readResponsesStream(answer, onText, aborted) : undefined,
  );
  if ("streamed" in reply) return reply.streamed;
  if (!reply.ok) {
    const refused = failure(reply, "OpenAI error", [record.key], options, (error) => isMissingModel(error, record.model), record);
    if (refusesTools(reply.status, member(reply.body, "error"))) throw new ToolsRefused(refused.message, reply.status);
    throw refused;
  }
  return readResponse(reply.body, reply.status);
}

function stringOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}
