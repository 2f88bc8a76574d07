// A streamed reply read in each of the three wire formats: the answer's text handed on piece by
// piece as it arrives, and at the end the same ChatReply a whole reply gives.
//
// The caller sends the request and looks at the answer first. A status outside 200–299, or a body
// that is not an event stream (a server that ignored the flag, an error page), is read as a whole
// JSON reply, as without streaming; only `ok && isEventStream(response)` comes here.
//
// Failures: an `error` event or a declined answer throws a ProviderError with the provider's
// message (the caller hides secrets in it, as for whole replies); a stream that ends before it
// says how the reply ended throws STREAM_CUT_SHORT; an event that is not JSON throws the JSON
// reader's error; an abort of `signal` throws the signal's reason, at once. Text handed to `onText`
// before a failure stays handed: the caller decides what to keep.
import { declinedMessage, ProviderError } from "./errors";
import { readEvents, type ByteSource, type ServerSentEvent } from "./eventStream";
import type { ChatReply, TokenUsage } from "./reply";

export type WireFormat = "anthropic" | "openai" | "gemini";

/** Receives each new piece of the answer's text, never an empty one. */
export type OnText = (delta: string) => void;

export const STREAM_CUT_SHORT = "The connection closed before the reply was complete.";

/** Whether an answer's content type is an event stream, whatever its parameters. */
export function isEventStream(response: Pick<Response, "headers">): boolean {
  const type = response.headers.get("content-type");
  return type !== null && type.split(";")[0].trim().toLowerCase() === "text/event-stream";
}

/**
 * Reads a streamed reply to its end. Leaves the read as soon as the stream says it is complete
 * (Anthropic's `message_stop`, the chat completions `[DONE]`), without waiting for the close.
 */
export async function readStreamedReply(
  format: WireFormat,
  response: { body: ByteSource | null; status: number },
  onText: OnText,
  signal?: AbortSignal,
): Promise<ChatReply> {
  const fold = FOLDS[format](onText, response.status);
  for await (const event of readEvents(response.body ?? noBytes(), signal)) {
    if (fold.take(event)) break;
  }
  return fold.reply();
}

interface StreamFold {
  /** Takes the next event; true when it was the stream's last. */
  take(event: ServerSentEvent): boolean;
  /** The reply once the stream has ended; fails when the stream never said how the reply ended. */
  reply(): ChatReply;
}

const FOLDS: Record<WireFormat, (onText: OnText, status: number) => StreamFold> = {
  anthropic: anthropicFold,
  openai: chatCompletionsFold,
  gemini: geminiFold,
};

/**
 * message_start (input usage), content_block_start/delta/stop, message_delta (stop reason and the
 * output count so far), message_stop, ping, and error. Anthropic may add event types; unknown
 * ones are skipped.
 */
function anthropicFold(onText: OnText, status: number): StreamFold {
  const text = new TextCollector(onText);
  const usage = new UsageCollector();
  let stopReason: string | undefined;
  let stopped = false;
  return {
    take(event) {
      // Anthropic names every event; the body's own "type" says the same.
      const body = JSON.parse(event.data) as unknown;
      const type = event.event ?? member(body, "type");
      switch (type) {
        case "message_start":
          usage.take(member(member(body, "message"), "usage"), "input_tokens", "output_tokens");
          break;
        case "content_block_delta": {
          // Thinking and its signature come as deltas of their own types; they are not the answer.
          const delta = member(body, "delta");
          if (member(delta, "type") === "text_delta") text.add(member(delta, "text"));
          break;
        }
        case "message_delta": {
          const reason = member(member(body, "delta"), "stop_reason");
          if (typeof reason === "string") stopReason = reason;
          if (reason === "refusal") throw new ProviderError(declinedMessage(reason), status);
          // The counts are running totals; this event may repeat the input count.
          usage.take(member(body, "usage"), "input_tokens", "output_tokens");
          break;
        }
        case "message_stop":
          stopped = true;
          return true;
        case "error":
          throw providerFailure(body, "Anthropic error", status);
      }
      return false;
    },
    reply() {
      if (!stopped && stopReason === undefined) throw new Error(STREAM_CUT_SHORT);
      return chatReply(text.joined(), stopReason === "max_tokens", usage.counted());
    },
  };
}

/**
 * Chunks of `choices[0].delta`, the finish reason in the last choice chunk, usage in a chunk of
 * its own whose `choices` is empty (when asked for), then `[DONE]`. Some servers send an error
 * object as a chunk when a reply fails after it began.
 */
function chatCompletionsFold(onText: OnText, status: number): StreamFold {
  const text = new TextCollector(onText);
  const usage = new UsageCollector();
  let finishReason: string | undefined;
  let done = false;
  return {
    take(event) {
      if (event.data.trim() === "[DONE]") {
        done = true;
        return true;
      }
      const body = JSON.parse(event.data) as unknown;
      if (member(body, "error") !== undefined) throw providerFailure(body, "API error", status);
      const choice = first(member(body, "choices"));
      text.add(member(member(choice, "delta"), "content"));
      const reason = member(choice, "finish_reason");
      if (typeof reason === "string") finishReason = reason;
      if (reason === "content_filter") throw new ProviderError(declinedMessage(reason), status);
      const counts = member(body, "usage");
      const reasoning = member(member(counts, "completion_tokens_details"), "reasoning_tokens");
      usage.take(counts, "prompt_tokens", "completion_tokens", reasoning);
      return false;
    },
    reply() {
      // A server that closes after the finish reason without "[DONE]" has still said it all.
      if (!done && finishReason === undefined) throw new Error(STREAM_CUT_SHORT);
      return chatReply(text.joined(), finishReason === "length", usage.counted());
    },
  };
}

/** Gemini's reasons for ending a reply because it would not give one. */
const GEMINI_DECLINED: ReadonlySet<string> = new Set(["SAFETY", "RECITATION", "PROHIBITED_CONTENT", "BLOCKLIST", "SPII"]);

/**
 * Each event a whole response with the next parts; the finish reason and usage in the last. A
 * blocked prompt gets one event without candidates, with the reason in its prompt feedback.
 */
function geminiFold(onText: OnText, status: number): StreamFold {
  const text = new TextCollector(onText);
  const usage = new UsageCollector();
  let finishReason: string | undefined;
  return {
    take(event) {
      const body = JSON.parse(event.data) as unknown;
      if (member(body, "error") !== undefined) throw providerFailure(body, "Gemini error", status);
      const candidate = first(member(body, "candidates"));
      const blockReason = member(member(body, "promptFeedback"), "blockReason");
      if (candidate === undefined && typeof blockReason === "string") {
        throw new ProviderError(declinedMessage(blockReason), status);
      }
      const parts = member(member(candidate, "content"), "parts");
      if (Array.isArray(parts)) {
        // Thinking models put their reasoning in parts marked as thoughts; that is not the answer.
        for (const part of parts) if (member(part, "thought") !== true) text.add(member(part, "text"));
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
      return chatReply(text.joined(), finishReason === "MAX_TOKENS", usage.counted());
    },
  };
}

class TextCollector {
  private readonly pieces: string[] = [];
  private readonly onText: OnText;

  constructor(onText: OnText) {
    this.onText = onText;
  }

  add(piece: unknown): void {
    if (typeof piece !== "string" || piece === "") return;
    this.pieces.push(piece);
    this.onText(piece);
  }

  joined(): string {
    return this.pieces.join("");
  }
}

/**
 * The latest counts the stream reported. A count left out keeps its earlier value; a usage
 * without an input count is none, as in a whole reply.
 */
class UsageCollector {
  private input?: number;
  private output?: number;
  private reasoning?: number;

  take(usage: unknown, inputName: string, outputName: string, reasoning?: unknown): void {
    const input = member(usage, inputName);
    const output = member(usage, outputName);
    if (isCount(input)) this.input = input;
    if (isCount(output)) this.output = output;
    if (isCount(reasoning)) this.reasoning = reasoning;
  }

  counted(): TokenUsage | undefined {
    if (this.input === undefined) return undefined;
    const usage: TokenUsage = { input: this.input, output: this.output ?? 0 };
    if (this.reasoning !== undefined) usage.reasoning = this.reasoning;
    return usage;
  }
}

function chatReply(text: string, cutOff: boolean, usage: TokenUsage | undefined): ChatReply {
  return usage === undefined ? { text, cutOff } : { text, cutOff, usage };
}

/** The error object's message; the format's fallback when it has none. */
function providerFailure(body: unknown, fallback: string, status: number): ProviderError {
  const message = member(member(body, "error"), "message");
  return new ProviderError(typeof message === "string" ? message : fallback, status);
}

function noBytes(): ReadableStream<Uint8Array> {
  return new ReadableStream({ start: (controller) => controller.close() });
}

function member(value: unknown, name: string): unknown {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  return (value as Record<string, unknown>)[name];
}

function first(value: unknown): unknown {
  return Array.isArray(value) ? value[0] : undefined;
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}
