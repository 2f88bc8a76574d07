// A conversation longer than the model reads. Each provider refuses it with a 400 of its own
// words; the user gets one text that says what happened and what to do, with the counts where the
// provider gave them. Unrecognised 400s keep the provider's own text.
import { ProviderError } from "./errors";

/** What the provider said of the request's size, where it said it. */
export interface OverflowCounts {
  /** The tokens the request needs: its input, or its input plus the output cap. */
  needed: number;
  /** The most the model reads (its context window). */
  limit: number;
}

/**
 * The provider refused a conversation too long for the model. `lowerMaxTokens`: the input alone
 * fits, and only the input plus the key's Max tokens does not.
 */
export class ContextTooLong extends ProviderError {
  readonly lowerMaxTokens: boolean;

  constructor(message: string, status: number, lowerMaxTokens: boolean) {
    super(message, status);
    this.name = "ContextTooLong";
    this.lowerMaxTokens = lowerMaxTokens;
  }
}

export const START_NEW_CHAT = "Start a new chat, or send fewer attached files.";
export const LOWER_MAX_TOKENS = "Lower Max tokens for this key, or start a new chat.";

export function contextTooLongText(model: string, counts: OverflowCounts | undefined, lowerMaxTokens: boolean): string {
  const sizes = counts === undefined ? "" : ` (${grouped(counts.needed)} of ${grouped(counts.limit)} tokens)`;
  return `This conversation is longer than ${model} can read${sizes}. ${lowerMaxTokens ? LOWER_MAX_TOKENS : START_NEW_CHAT}`;
}

/**
 * The refusal as a ContextTooLong when the answer (status and its body's `error` member) is one of
 * the providers' overflow refusals; undefined for any other answer.
 */
export function contextOverflow(status: number, error: unknown, model: string): ContextTooLong | undefined {
  if (status !== 400) return undefined;
  const found = overflowOf(error);
  if (found === undefined) return undefined;
  return new ContextTooLong(contextTooLongText(model, found.counts, found.lowerMaxTokens), status, found.lowerMaxTokens);
}

interface Overflow {
  counts?: OverflowCounts;
  lowerMaxTokens: boolean;
}

function overflowOf(error: unknown): Overflow | undefined {
  const message = member(error, "message");
  const text = typeof message === "string" ? message : "";
  // Anthropic: "prompt is too long: 213456 tokens > 200000 maximum".
  let match = /prompt is too long: (\d+) tokens > (\d+) maximum/.exec(text);
  if (match) return { counts: counts(match[1], match[2]), lowerMaxTokens: false };
  // Anthropic: "input length and `max_tokens` exceed context limit: 190000 + 16384 > 200000".
  match = /input length and `?max_tokens`? exceed context limit: (\d+) \+ (\d+) > (\d+)/.exec(text);
  if (match) {
    const [input, cap, limit] = [Number(match[1]), Number(match[2]), Number(match[3])];
    return { counts: { needed: input + cap, limit }, lowerMaxTokens: input <= limit };
  }
  // Gemini: "The input token count (1200000) exceeds the maximum number of tokens allowed (1048576)."
  match = /input token count \((\d+)\) exceeds the maximum number of tokens allowed \((\d+)\)/.exec(text);
  if (match && member(error, "status") === "INVALID_ARGUMENT") {
    return { counts: counts(match[1], match[2]), lowerMaxTokens: false };
  }
  // Ollama, and llama.cpp servers behind it: the type and the counts as members; a proxy may hand
  // the whole error on as the text of its own.
  if (member(error, "type") === "exceed_context_size_error" || text.includes("exceed_context_size_error")) {
    const input = member(error, "n_prompt_tokens");
    const limit = member(error, "n_ctx");
    if (typeof input === "number" && typeof limit === "number") return { counts: { needed: input, limit }, lowerMaxTokens: false };
    match = /request \((\d+) tokens\) exceeds the available context size \((\d+) tokens\)/.exec(text);
    return { counts: match ? counts(match[1], match[2]) : undefined, lowerMaxTokens: false };
  }
  // OpenAI and Groq: the code, with the counts in the message when it gives them.
  if (member(error, "code") === "context_length_exceeded") {
    const limit = /maximum context length is (\d+) tokens/.exec(text)?.[1];
    const split = /requested (\d+) tokens \((\d+) in the messages, (\d+) in the completion\)/.exec(text);
    if (limit !== undefined && split) {
      return { counts: counts(split[1], limit), lowerMaxTokens: Number(split[2]) <= Number(limit) };
    }
    const input = /(?:messages resulted in|requested) (\d+) tokens/.exec(text)?.[1];
    return { counts: limit !== undefined && input !== undefined ? counts(input, limit) : undefined, lowerMaxTokens: false };
  }
  return undefined;
}

function counts(needed: string, limit: string): OverflowCounts {
  return { needed: Number(needed), limit: Number(limit) };
}

function grouped(count: number): string {
  return count.toLocaleString("en-US");
}

function member(value: unknown, name: string): unknown {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  return (value as Record<string, unknown>)[name];
}
