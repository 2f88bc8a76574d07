// Streamed replies of requests that declare tools, in Anthropic messages, Gemini and chat
// completions: the answer's text handed on as it arrives, as for any streamed reply, and the calls
// assembled from their pieces. What the reply is sent back as is rebuilt from the stream: the
// content blocks with their deltas joined (thinking and its signature included), every part in
// the order it came, or the assistant message with its calls.
//
// Failures are those of streamFormats: an error event or a declined answer throws a
// ProviderError, a stream that ends before saying how the reply ended throws STREAM_CUT_SHORT.
import { chatReply, GEMINI_DECLINED, member, usageOf } from "./clients";
import { declinedMessage, ProviderError } from "./errors";
import { readEvents, type ByteSource, type ServerSentEvent } from "./eventStream";
import type { TokenUsage } from "./reply";
import { STREAM_CUT_SHORT, type OnText } from "./streamFormats";
import {
  anthropicCalls,
  callFromArguments,
  chatEcho,
  geminiCalls,
  isObject,
  toolReply,
  type ToolReply,
} from "./toolFormats";

export type ToolStreamFormat = "anthropic" | "gemini" | "chat";

/** Reads a streamed reply to its end; leaves at the stream's own last event. */
export async function readToolStream(
  format: ToolStreamFormat,
  response: { body: ByteSource | null; status: number },
  onText: OnText,
  signal?: AbortSignal,
): Promise<ToolReply> {
  const fold = FOLDS[format](onText, response.status);
  const body = response.body ?? new ReadableStream<Uint8Array>({ start: (controller) => controller.close() });
  for await (const event of readEvents(body, signal)) {
    if (fold.take(event)) break;
  }
  return fold.reply();
}

export interface ToolStreamFold {
  /** Takes the next event; true when it was the stream's last. */
  take(event: ServerSentEvent): boolean;
  reply(): ToolReply;
}

const FOLDS: Record<ToolStreamFormat, (onText: OnText, status: number) => ToolStreamFold> = {
  anthropic: anthropicFold,
  gemini: geminiFold,
  chat: chatFold,
};

/**
 * content_block_start gives each block with its fixed members; text_delta, thinking_delta,
 * signature_delta and input_json_delta add to it; content_block_stop closes it.
 */
function anthropicFold(onText: OnText, status: number): ToolStreamFold {
  const blocks = new Map<number, Record<string, unknown>>();
  const inputs = new Map<number, string[]>();
  const usage = new Counts();
  let stopReason: string | undefined;
  let stopped = false;
  return {
    take(event) {
      const body = JSON.parse(event.data) as unknown;
      const type = event.event ?? member(body, "type");
      const index = member(body, "index");
      switch (type) {
        case "message_start":
          usage.take(member(member(body, "message"), "usage"), "input_tokens", "output_tokens");
          break;
        case "content_block_start": {
          const block = member(body, "content_block");
          if (typeof index === "number" && isObject(block)) blocks.set(index, { ...block });
          break;
        }
        case "content_block_delta": {
          const block = typeof index === "number" ? blocks.get(index) : undefined;
          const delta = member(body, "delta");
          const piece = (name: string) => {
            const value = member(delta, name);
            return typeof value === "string" ? value : "";
          };
          switch (member(delta, "type")) {
            case "text_delta":
              if (block) block.text = String(block.text ?? "") + piece("text");
              if (piece("text") !== "") onText(piece("text"));
              break;
            case "thinking_delta":
              if (block) block.thinking = String(block.thinking ?? "") + piece("thinking");
              break;
            case "signature_delta":
              if (block) block.signature = String(block.signature ?? "") + piece("signature");
              break;
            case "input_json_delta":
              if (typeof index === "number") inputs.set(index, [...(inputs.get(index) ?? []), piece("partial_json")]);
              break;
          }
          break;
        }
        case "content_block_stop": {
          const block = typeof index === "number" ? blocks.get(index) : undefined;
          const json = typeof index === "number" ? inputs.get(index) : undefined;
          if (block && json !== undefined && json.join("").trim() !== "") {
            // The whole input arrived; a text that is not JSON stays a text for the call to report.
            try {
              block.input = JSON.parse(json.join(""));
            } catch {
              block.input = json.join("");
            }
          }
          break;
        }
        case "message_delta": {
          const reason = member(member(body, "delta"), "stop_reason");
          if (typeof reason === "string") stopReason = reason;
          if (reason === "refusal") throw new ProviderError(declinedMessage(reason), status);
          usage.take(member(body, "usage"), "input_tokens", "output_tokens");
          break;
        }
        case "message_stop":
          stopped = true;
          return true;
        case "error":
          throw streamFailure(body, "Anthropic error", status);
      }
      return false;
    },
    reply() {
      if (!stopped && stopReason === undefined) throw new Error(STREAM_CUT_SHORT);
      const ordered = [...blocks.entries()].sort(([a], [b]) => a - b).map(([, block]) => block);
      const text = ordered
        .filter((block) => block.type === "text")
        .map((block) => (typeof block.text === "string" ? block.text : ""))
        .join("");
      return toolReply(chatReply(text, stopReason === "max_tokens", usage.counted()), anthropicCalls(ordered), ordered);
    },
  };
}

/** Each event is a whole response with the next parts; all of them, in order, are the reply. */
function geminiFold(onText: OnText, status: number): ToolStreamFold {
  const parts: unknown[] = [];
  const usage = new Counts();
  let finishReason: string | undefined;
  return {
    take(event) {
      const body = JSON.parse(event.data) as unknown;
      if (member(body, "error") !== undefined) throw streamFailure(body, "Gemini error", status);
      const candidate = firstOf(member(body, "candidates"));
      const blockReason = member(member(body, "promptFeedback"), "blockReason");
      if (candidate === undefined && typeof blockReason === "string") {
        throw new ProviderError(declinedMessage(blockReason), status);
      }
      const more = member(member(candidate, "content"), "parts");
      if (Array.isArray(more)) {
        for (const part of more) {
          parts.push(part);
          const text = member(part, "text");
          if (member(part, "thought") !== true && typeof text === "string" && text !== "") onText(text);
        }
      }
      const reason = member(candidate, "finishReason");
      if (typeof reason === "string") finishReason = reason;
      if (typeof reason === "string" && GEMINI_DECLINED.has(reason)) {
        throw new ProviderError(declinedMessage(reason), status);
      }
      const counts = member(body, "usageMetadata");
      usage.take(counts, "promptTokenCount", "candidatesTokenCount", member(counts, "thoughtsTokenCount"));
      return false;
    },
    reply() {
      if (finishReason === undefined) throw new Error(STREAM_CUT_SHORT);
      const text = parts
        .filter((part) => member(part, "thought") !== true)
        .map((part) => member(part, "text"))
        .filter((piece): piece is string => typeof piece === "string")
        .join("");
      return toolReply(chatReply(text, finishReason === "MAX_TOKENS", usage.counted()), geminiCalls(parts), parts);
    },
  };
}

interface CallPieces {
  id: string;
  type: string;
  name: string;
  arguments: string[];
}

/**
 * delta.content is the text; delta.tool_calls carry each call's id and name first and its
 * arguments in pieces, by index. Some servers (Ollama) give every call of a reply the index 0 and
 * tell them apart by id only: a new id at an index opens another call.
 */
function chatFold(onText: OnText, status: number): ToolStreamFold {
  const pieces: string[] = [];
  const calls: CallPieces[] = [];
  const slotOfIndex = new Map<number, number>();
  const usage = new Counts();
  let finishReason: string | undefined;
  let done = false;
  return {
    take(event) {
      if (event.data.trim() === "[DONE]") {
        done = true;
        return true;
      }
      const body = JSON.parse(event.data) as unknown;
      if (member(body, "error") !== undefined) throw streamFailure(body, "API error", status);
      const choice = firstOf(member(body, "choices"));
      const delta = member(choice, "delta");
      const content = member(delta, "content");
      if (typeof content === "string" && content !== "") {
        pieces.push(content);
        onText(content);
      }
      const toolCalls = member(delta, "tool_calls");
      if (Array.isArray(toolCalls)) {
        for (const piece of toolCalls) takeCallPiece(piece);
      }
      const reason = member(choice, "finish_reason");
      if (typeof reason === "string") finishReason = reason;
      if (reason === "content_filter") throw new ProviderError(declinedMessage(reason), status);
      const counts = member(body, "usage");
      usage.take(counts, "prompt_tokens", "completion_tokens", member(member(counts, "completion_tokens_details"), "reasoning_tokens"));
      return false;
    },
    reply() {
      if (!done && finishReason === undefined) throw new Error(STREAM_CUT_SHORT);
      const toolCalls = calls.map((call) => ({
        id: call.id,
        type: call.type,
        function: { name: call.name, arguments: call.arguments.join("") },
      }));
      const text = pieces.join("");
      const read = toolCalls.map((call) => callFromArguments(call.id, call.function.name, call.function.arguments));
      return toolReply(
        chatReply(text, finishReason === "length", usage.counted()),
        read,
        read.length > 0 ? chatEcho(text === "" ? null : text, toolCalls) : undefined,
      );
    },
  };

  function takeCallPiece(piece: unknown): void {
    const index = member(piece, "index");
    const at = typeof index === "number" ? index : 0;
    const id = member(piece, "id");
    const fn = member(piece, "function");
    let slot = slotOfIndex.get(at);
    const current = slot === undefined ? undefined : calls[slot];
    if (current === undefined || (typeof id === "string" && id !== "" && current.id !== "" && id !== current.id)) {
      slot = calls.length;
      calls.push({ id: "", type: "function", name: "", arguments: [] });
      slotOfIndex.set(at, slot);
    }
    const call = calls[slot!];
    if (typeof id === "string" && id !== "") call.id = id;
    const type = member(piece, "type");
    if (typeof type === "string") call.type = type;
    const name = member(fn, "name");
    if (typeof name === "string") call.name += name;
    const text = member(fn, "arguments");
    if (typeof text === "string") call.arguments.push(text);
  }
}

/** The latest counts a stream reported; a usage without an input count is none. */
export class Counts {
  private input?: number;
  private output?: number;
  private reasoning?: number;

  take(usage: unknown, inputName: string, outputName: string, reasoning?: unknown): void {
    const counted = usageOf(usage, inputName, outputName, reasoning);
    if (counted === undefined) {
      // A later event may repeat only the output count (Anthropic's message_delta).
      const output = member(usage, outputName);
      if (isCount(output)) this.output = output;
      return;
    }
    this.input = counted.input;
    if (isCount(member(usage, outputName))) this.output = counted.output;
    if (counted.reasoning !== undefined) this.reasoning = counted.reasoning;
  }

  counted(): TokenUsage | undefined {
    if (this.input === undefined) return undefined;
    const usage: TokenUsage = { input: this.input, output: this.output ?? 0 };
    if (this.reasoning !== undefined) usage.reasoning = this.reasoning;
    return usage;
  }
}

export function streamFailure(body: unknown, fallback: string, status: number): ProviderError {
  const message = member(member(body, "error"), "message");
  return new ProviderError(typeof message === "string" ? message : fallback, status);
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

function firstOf(value: unknown): unknown {
  return Array.isArray(value) ? value[0] : undefined;
}
