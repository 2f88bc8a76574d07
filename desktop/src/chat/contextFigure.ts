// The header's "Context" figure: how much of the model's context window the last reply's request
// took. Providers refuse a request whose input and output cap together pass the window, so the
// figure warns before that happens. No React here.
import type { ApiKeyRecord } from "../keys";
import type { ChatMessage } from "./chatTranscript";

/** The share of the window, input plus the key's cap, past which the figure warns. */
export const NEAR_LIMIT_SHARE = 0.8;

export interface ContextFigure {
  text: string;
  /** Input plus the key's Max tokens pass NEAR_LIMIT_SHARE of the window. */
  nearLimit: boolean;
}

/** What the figure reads of the active key; the window only when the model's list gave it. */
export type ContextKey = Pick<ApiKeyRecord, "maxTokens"> & { contextWindow?: number };

/** Undefined until a reply of the chat said what it cost. */
export function contextFigure(
  transcript: readonly ChatMessage[],
  key: ContextKey | undefined,
): ContextFigure | undefined {
  let input: number | undefined;
  // A turn in which the model looked sent several requests; the last of them is what the chat weighs.
  for (let at = transcript.length - 1; at >= 0 && input === undefined; at--) {
    input = transcript[at].lastInput ?? transcript[at].usage?.input;
  }
  if (input === undefined) return undefined;
  const window = key?.contextWindow;
  if (window === undefined) return { text: `Context ${grouped(input)}`, nearLimit: false };
  return {
    text: `Context ${grouped(input)} / ${grouped(window)}`,
    nearLimit: input + (key?.maxTokens ?? 0) > NEAR_LIMIT_SHARE * window,
  };
}

function grouped(count: number): string {
  return count.toLocaleString("en-US");
}
