// What today's thinking models do with the request's output-token cap, and how each provider
// refuses a conversation longer than the model reads, for the provider stand-in.
//
// Script items:
//   { text, thinkingTokens: N }    the model thinks N tokens before it answers, inside the cap the
//                                  request names (max_tokens, max_completion_tokens or
//                                  maxOutputTokens); each character of the text is one token. What
//                                  the cap leaves after the thinking is answered; a reply that
//                                  does not fit ends at the cap, empty when the thinking took it
//                                  all. The reply carries the format's thinking (Anthropic
//                                  `thinking` blocks before the text, Gemini thought parts, OpenAI
//                                  reasoning tokens with empty content) and its usage.
//   { overflow: { input, limit, server? } }
//                                  400, the conversation is longer than the model reads: `input`
//                                  tokens of a `limit`-token window, in the provider's words. When
//                                  the input fits and only input plus the cap does not, the words
//                                  for that (Anthropic, chat completions). `server: "ollama"`:
//                                  Ollama's exceed_context_size_error in the chat completions path.

/** The cap the request names, in the member its format uses; undefined when it names none. */
export function capOf(format, body) {
  const cap =
    format === "gemini"
      ? body?.generationConfig?.maxOutputTokens
      : format === "anthropic"
        ? body?.max_tokens
        : (body?.max_completion_tokens ?? body?.max_tokens ?? body?.max_output_tokens);
  return Number.isInteger(cap) && cap > 0 ? cap : undefined;
}

/**
 * The reply a thinking item gives under `cap`: the text that fits after the thinking, whether it
 * was cut there, and the tokens spent. Without a cap the whole reply is given.
 */
export function spend(item, cap) {
  const characters = Array.from(item.text ?? "");
  const thinking = item.thinkingTokens;
  const limit = cap ?? thinking + characters.length;
  const thought = Math.min(thinking, limit);
  const answered = characters.slice(0, Math.max(0, limit - thinking));
  return {
    text: answered.join(""),
    cutOff: thinking + characters.length > limit,
    usage: { input: item.usage?.input ?? 1, output: thought + answered.length, reasoning: thought },
  };
}

/**
 * A script item for the reply a thinking item gives to this request. Gemini counts the thoughts
 * apart from the answer's tokens; the others count them in the output.
 */
export function thinkingReply(format, body, item) {
  const { text, cutOff, usage } = spend(item, capOf(format, body));
  if (format === "gemini") usage.output -= usage.reasoning;
  return { ...item, text, cutOff, usage, thought: true, thinkingTokens: undefined };
}

/** The status and body of the refusal of an overflow item, in the format's words. */
export function overflowAnswer(format, body, { input, limit, server }) {
  const cap = capOf(format, body) ?? 0;
  const inputFits = input <= limit;
  if (format === "anthropic") {
    const message = inputFits
      ? `input length and \`max_tokens\` exceed context limit: ${input} + ${cap} > ${limit}, decrease input length or \`max_tokens\` and try again`
      : `prompt is too long: ${input} tokens > ${limit} maximum`;
    return { status: 400, body: { type: "error", error: { type: "invalid_request_error", message } } };
  }
  if (format === "gemini") {
    const message = `The input token count (${input}) exceeds the maximum number of tokens allowed (${limit}).`;
    return { status: 400, body: { error: { code: 400, message, status: "INVALID_ARGUMENT" } } };
  }
  if (server === "ollama") {
    const message = `request (${input} tokens) exceeds the available context size (${limit} tokens), try increasing it`;
    const error = { code: 400, message, type: "exceed_context_size_error", n_prompt_tokens: input, n_ctx: limit };
    return { status: 400, body: { error } };
  }
  const message = inputFits
    ? `This model's maximum context length is ${limit} tokens. However, you requested ${input + cap} tokens (${input} in the messages, ${cap} in the completion). Please reduce the length of the messages or completion.`
    : `This model's maximum context length is ${limit} tokens. However, your messages resulted in ${input} tokens. Please reduce the length of the messages.`;
  const error = { message, type: "invalid_request_error", param: "messages", code: "context_length_exceeded" };
  return { status: 400, body: { error } };
}
