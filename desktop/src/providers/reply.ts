// What a chat client hands back: the answer's text, and what the provider said about how it ended
// and what it cost. Whole and streamed replies end in the same shape.

/** Token counts as the provider reported them; `reasoning` only where the provider names it. */
export interface TokenUsage {
  input: number;
  output: number;
  reasoning?: number;
}

export interface ChatReply {
  text: string;
  /** The reply stopped because it reached the key's output-token cap. */
  cutOff: boolean;
  /** Absent when the provider sent no usage. */
  usage?: TokenUsage;
}
