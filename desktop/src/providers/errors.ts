// How a provider's failure reaches the user: its own message, plus what to do about it — the wait
// it named when it is busy or limiting, or a pointer to the key's model when the model is gone.

/** A failure answered by the provider, with what a panel needs to offer another try. */
export class ProviderError extends Error {
  /** The HTTP status of the answer. */
  readonly status: number;
  /** Whole seconds the provider asked to wait before another try; absent when it named none. */
  readonly retryAfterSeconds?: number;

  constructor(message: string, status: number, retryAfterSeconds?: number) {
    super(message);
    this.name = "ProviderError";
    this.status = status;
    if (retryAfterSeconds !== undefined) this.retryAfterSeconds = retryAfterSeconds;
  }
}

/**
 * The model refuses `max_tokens` and asks for `max_completion_tokens` (OpenAI's current models).
 * The sender asks again with the other member; shown as it stands when it cannot.
 */
export class MaxTokensRefused extends ProviderError {
  constructor(message: string) {
    super(message, 400);
    this.name = "MaxTokensRefused";
  }
}

/** Statuses of a provider that is busy or limiting: waiting helps. */
const WAIT_STATUSES = new Set([429, 503, 529]);

export const PICK_ANOTHER_MODEL = "Edit this key in Keys & Settings to pick another model.";

export function declinedMessage(reason: string): string {
  return `The provider declined to answer (${reason}).`;
}

export function tryAgainText(seconds: number): string {
  return `Try again in ${seconds.toLocaleString("en-US")} s.`;
}

/** The longest wait taken from a provider; a longer one is no wait a person sits out. */
export const MAX_WAIT_SECONDS = 3600;
export const TRY_AGAIN_LATER = "Try again later.";

/**
 * The failure of a busy or limiting provider that named a wait. A wait over an hour (a typo, a
 * far-future date, a hostile server) is not counted down: the text says to try later and the
 * failure carries no wait, so Retry stays available.
 */
export function waitingFailure(message: string, status: number, seconds: number): ProviderError {
  if (seconds > MAX_WAIT_SECONDS) return new ProviderError(withSentence(message, TRY_AGAIN_LATER), status);
  return new ProviderError(withSentence(message, tryAgainText(seconds)), status, seconds);
}

/**
 * Groq's answer to a request whose prompt plus Max tokens passes the plan's tokens per minute: 413
 * with the rate limit's code. Waiting does not help; a smaller cap does.
 */
export const PLAN_TOO_SMALL =
  "This request is larger than the key's plan allows per minute. Lower Max tokens for this key in Keys & Settings.";

export function isPlanTooSmall(status: number, error: unknown): boolean {
  return status === 413 && member(error, "code") === "rate_limit_exceeded";
}

/** Whether a failure with this status tells of a wait worth naming. */
export function isWaitStatus(status: number): boolean {
  return WAIT_STATUSES.has(status);
}

/**
 * The message followed by a sentence of ours. The provider's message is kept as it stands; a full
 * stop is put between when it does not end a sentence itself.
 */
export function withSentence(message: string, sentence: string): string {
  const shown = message.trimEnd();
  if (shown === "") return sentence;
  return /[.!?]$/.test(shown) ? `${shown} ${sentence}` : `${shown}. ${sentence}`;
}

/**
 * A `retry-after` value in whole seconds from now, rounded up: either seconds or an HTTP date.
 * Undefined when it is missing, unreadable, or asks for no wait at all.
 */
export function secondsFromRetryAfter(value: string | null, now: number): number | undefined {
  if (value === null) return undefined;
  const text = value.trim();
  if (/^\d+(?:\.\d+)?$/.test(text)) return positiveSeconds(Number(text));
  // Date.parse reads bare numbers and other odd texts as dates; an HTTP date names its day.
  if (!/[A-Za-z]/.test(text)) return undefined;
  const at = Date.parse(text);
  if (Number.isNaN(at)) return undefined;
  return positiveSeconds((at - now) / 1000);
}

/**
 * Gemini's wait, from the RetryInfo entry of the error's details: a protobuf duration such as
 * "45.837906927s".
 */
export function secondsFromRetryInfo(error: unknown): number | undefined {
  const details = member(error, "details");
  if (!Array.isArray(details)) return undefined;
  for (const detail of details) {
    if (member(detail, "@type") !== "type.googleapis.com/google.rpc.RetryInfo") continue;
    const delay = member(detail, "retryDelay");
    const match = typeof delay === "string" ? /^(\d+(?:\.\d+)?)s$/.exec(delay.trim()) : null;
    if (match) return positiveSeconds(Number(match[1]));
  }
  return undefined;
}

/**
 * A wait written in the message, as OpenAI, Groq and Gemini write it: "try again in 5.289s",
 * "Please retry in 45.8s", "try again in 1m30s", "try again in 20ms".
 */
export function secondsFromMessage(message: unknown): number | undefined {
  if (typeof message !== "string") return undefined;
  const phrase = /\b(?:try again|retry) in ((?:\d+(?:\.\d+)?(?:ms|h|m|s))+)(?![A-Za-z])/i.exec(message);
  if (!phrase) return undefined;
  const unit: Record<string, number> = { h: 3600, m: 60, s: 1, ms: 0.001 };
  let seconds = 0;
  for (const [, amount, name] of phrase[1].matchAll(/(\d+(?:\.\d+)?)(ms|h|m|s)/gi)) {
    seconds += Number(amount) * unit[name.toLowerCase()];
  }
  return positiveSeconds(seconds);
}

function positiveSeconds(seconds: number): number | undefined {
  // Rounded to the millisecond first, so 1.2 + 0.1 counts as 1.3 and not as a hair over it. A
  // number too large to write stays infinite: a wait, only not one to count down.
  const whole = Math.ceil(Math.round(seconds * 1000) / 1000);
  return whole > 0 ? whole : undefined;
}

function member(value: unknown, name: string): unknown {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  return (value as Record<string, unknown>)[name];
}
