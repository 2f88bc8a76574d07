// Types of the provider stand-in, for the UI's TypeScript tests that start it in-process.

export type ScriptItem =
  | string
  | {
      // Streams only (see streaming.mjs): how the reply's events are written.
      /** Pause before each event after the first. */
      paceMs?: number;
      /** Characters of text per event (16 unless given). */
      pieceLength?: number;
      /** After the text, the format's error event with this message instead of the end. */
      streamError?: string;
      /** End the answer after this many events. */
      cutAfter?: number;
      /** With cutAfter: half of the next event is sent before the end. */
      cutMidEvent?: boolean;
      /** The last event waits for release(). */
      holdLast?: boolean;
      /** The whole JSON reply, although the request asked for a stream. */
      whole?: boolean;
      text?: string;
      status?: number;
      message?: string;
      html?: boolean;
      noText?: boolean;
      body?: string;
      contentType?: string;
      delayMs?: number;
      hang?: boolean;
      /** With an error status: the retry-after header's value. */
      retryAfter?: string | number;
      /** With an error status, Gemini only: a RetryInfo entry with this delay ("45.8s"). */
      retryDelay?: string;
      /** 404 for the model asked, in the format's words for a model that is gone. */
      retired?: boolean;
      /** A reply that ended at the token cap. */
      cutOff?: boolean;
      /** A reply the provider declined to give. */
      declined?: boolean;
      usage?: { input: number; output: number; reasoning?: number };
      // Budgets (see budgets.mjs).
      /** Tokens of thinking before the text, within the request's cap (a character of text is a token). */
      thinkingTokens?: number;
      /** 400: a conversation of `input` tokens, too long for a `limit`-token model, in the format's words. */
      overflow?: { input: number; limit: number; server?: "ollama" };
      /** Chat completions: 413 as Groq refuses prompt plus cap above the plan's tokens per minute. */
      planLimit?: number;
      /** Chat completions: 400 as OpenAI refuses a cap above the model's output limit. */
      capAbove?: number;
      // Tools (see toolScripts.mjs).
      /** A reply that asks for these calls, after its text. */
      calls?: { name: string; input?: Record<string, unknown> }[];
      /** With calls: what each format sends back and must get back (thinking, signatures, reasoning). */
      thinking?: boolean;
      /** Chat completions streams: every call at index 0, told apart by id (Ollama). */
      indexZero?: boolean;
      /** The format's refusal of a request that declares tools. */
      refuseTools?: boolean;
    };

/**
 * A model the stand-in lists; `created` is an ISO time, `methods` Gemini's generation methods.
 * The limits and the shutdown date are sent in the members of the format asked (see modelLists.mjs).
 */
export interface ListedModel {
  id: string;
  created?: string;
  methods?: string[];
  contextWindow?: number;
  outputLimit?: number;
  /** "YYYY-MM-DD", or null for a model without an announced date. */
  shutdownDate?: string | null;
}

export interface ModelListConfig {
  models?: ListedModel[];
  /** Models per page where the format pages (Anthropic, Gemini), unless the request asks. */
  pageSize?: number;
  /** Every listing fails with this, in the format's error shape. */
  failure?: { status: number; message: string };
  delayMs?: number;
}

export interface RecordedRequest {
  method: string;
  url: string;
  /** Names lower-cased. */
  headers: Record<string, string | string[] | undefined>;
  /** The raw body text. */
  body: string;
  /** Set when the client hung up on a request scripted to hang, or on a stream before its end. */
  aborted?: true;
  /** A streamed answer: Date.now() when its first event was written. */
  firstEventAt?: number;
  /** A whole answer to a chat request: Date.now() when it was written. */
  answeredAt?: number;
}

export interface Providers {
  /** http://127.0.0.1:PORT, without a trailing "/". */
  url: string;
  port: number;
  /** Every request but the control ones, oldest first; live. */
  requests: RecordedRequest[];
  script(...items: ScriptItem[]): void;
  /** The answer when the script is empty; null restores the echo. */
  setDefault(item: ScriptItem | null): void;
  /** What GET …/models lists; null restores the default list. Reset restores it too. */
  setModels(config: ModelListConfig | null): void;
  reset(): void;
  /** Lets the streams open now send their held last event; gives how many were held. */
  release(): number;
  close(): Promise<void>;
}

export function startProviders(options?: { port?: number; origins?: string[] }): Promise<Providers>;
export function lastUserText(format: "anthropic" | "openai" | "gemini", body: unknown): string;
export function echo(userText: string): string;

/** A tool result as a request carried it. */
export interface SentToolResult {
  callId: string;
  name?: string;
  content: unknown;
  isError: boolean;
}

export function toolResults(format: "anthropic" | "openai" | "gemini" | "responses", body: unknown): SentToolResult[];
