// What the provider stand-in knows of tools, in the four shapes the app sends them: Anthropic
// messages, Gemini generate-content, chat completions, and OpenAI's Responses API (POST
// …/responses, which the stand-in also answers for plain replies).
//
// Script items (besides those of server.mjs, which the Responses API takes too):
//   { calls: [{ name, input }], text?, thinking? }
//       a reply that asks for these calls, with the text before them; with thinking: true the
//       reply also carries what each format sends back and must be returned: an Anthropic
//       thinking block with its signature, a Gemini thought signature on the first call, a
//       Responses reasoning item with encrypted content (always given with calls there), and a
//       chat completions `reasoning` member (which must not be sent back)
//   { calls, indexZero: true }  chat completions streams only: every call at index 0, told apart
//                                by id, as Ollama sends them
//   { refuseTools: true }        the format's refusal of a request that declares tools; a request
//                                without tools gets the next item instead
// Streams take the pacing fields of streaming.mjs.
//
// A request that continues a tool turn is checked as the providers check it: the thinking block
// and signature of an Anthropic reply that called tools, the thought signature of a Gemini call,
// the reasoning item before a Responses call, and a chat completions tool message answering a
// call. A request that dropped one is refused with the provider's own words.
//
// toolResults(format, body) reads the results a request carries, for tests and for
// GET /__test__/tool-results.

const PIECE_LENGTH = 16;

/** Whether a request body declares tools, in any format. */
export function declaresTools(body) {
  return Array.isArray(body?.tools) && body.tools.length > 0;
}

/** The tool results a request carries, in its order: [{callId, name?, content, isError}]. */
export function toolResults(format, body) {
  const results = [];
  if (format === "anthropic") {
    for (const message of body?.messages ?? []) {
      if (message?.role !== "user" || !Array.isArray(message.content)) continue;
      for (const block of message.content) {
        if (block?.type !== "tool_result") continue;
        results.push({ callId: block.tool_use_id, content: block.content, isError: block.is_error === true });
      }
    }
  } else if (format === "gemini") {
    for (const content of body?.contents ?? []) {
      for (const part of content?.parts ?? []) {
        const response = part?.functionResponse;
        if (response === undefined) continue;
        const isError = response.response !== undefined && "error" in response.response;
        results.push({
          callId: response.id ?? response.name,
          name: response.name,
          content: isError ? response.response.error : response.response?.result,
          isError,
        });
      }
    }
  } else if (format === "openai") {
    for (const message of body?.messages ?? []) {
      if (message?.role === "tool") results.push({ callId: message.tool_call_id, content: message.content, isError: false });
    }
  } else if (format === "responses") {
    for (const item of Array.isArray(body?.input) ? body.input : []) {
      if (item?.type === "function_call_output") results.push({ callId: item.call_id, content: item.output, isError: false });
    }
  }
  return results;
}

/** The text of the last user message of a Responses input (a text, or its input_text parts). */
export function lastResponsesUserText(body) {
  const input = body?.input;
  if (typeof input === "string") return input;
  if (!Array.isArray(input)) return "";
  const users = input.filter((item) => item?.role === "user");
  const last = users[users.length - 1];
  if (!last) return "";
  if (typeof last.content === "string") return last.content;
  return (Array.isArray(last.content) ? last.content : []).map((part) => part?.text ?? "").join("");
}

/**
 * The stand-in's memory of what it issued: the thinking, signatures and reasoning its replies
 * carried, so a later request can be checked for sending them back.
 */
export function createToolScripts() {
  let issued = new Map();

  /** Whether the stand-in answers this item here rather than in server.mjs. */
  function serves(format, item) {
    if (item.calls !== undefined || item.refuseTools) return true;
    if (format !== "responses") return false;
    if (item.html || item.body !== undefined || item.hang || item.retired) return false;
    return item.status === undefined || (item.status >= 200 && item.status <= 299);
  }

  /** The answer to an item this module serves: {status, body} whole, {events} for a stream. */
  function answer(format, item, { model, serial, body, stream }) {
    if (item.refuseTools && declaresTools(body)) return refusal(format, model);
    const reply = { ...item, calls: item.refuseTools ? undefined : item.calls };
    const shaped = shape(format, reply, { model, serial, body });
    if (!stream || item.whole) return { status: 200, body: shaped.whole };
    return { events: shaped.events(item.pieceLength ?? PIECE_LENGTH) };
  }

  /**
   * The refusal of a request that dropped what an earlier reply had to get back, as {status,
   * body}; undefined when it is fine.
   */
  function checkEchoes(format, body) {
    if (format === "anthropic") {
      const messages = body?.messages ?? [];
      for (const [index, message] of messages.entries()) {
        if (message?.role !== "assistant" || !Array.isArray(message.content)) continue;
        for (const block of message.content) {
          const thought = block?.type === "tool_use" ? issued.get(block.id) : undefined;
          if (thought === undefined) continue;
          const first = message.content[0];
          if (first?.type !== "thinking" || first.thinking !== thought.thinking || first.signature !== thought.signature) {
            return error(400, {
              type: "error",
              error: {
                type: "invalid_request_error",
                message: `messages.${index}.content.0.type: Expected \`thinking\` or \`redacted_thinking\`, but found \`${first?.type}\`. When \`thinking\` is enabled, a final \`assistant\` message must start with a thinking block.`,
              },
            });
          }
        }
      }
    } else if (format === "gemini") {
      for (const content of body?.contents ?? []) {
        if (content?.role !== "model") continue;
        const call = (content.parts ?? []).find((part) => part?.functionCall !== undefined);
        const signature = call === undefined ? undefined : issued.get(`gemini:${call.functionCall.name}:${JSON.stringify(call.functionCall.args ?? {})}`);
        if (signature !== undefined && call.thoughtSignature !== signature) {
          return error(400, {
            error: {
              code: 400,
              message: "Function call is missing a thought_signature in functionCall parts. This is required for tools to work correctly.",
              status: "INVALID_ARGUMENT",
            },
          });
        }
      }
    } else if (format === "responses") {
      const input = Array.isArray(body?.input) ? body.input : [];
      for (const [index, item] of input.entries()) {
        if (item?.type === "reasoning" && typeof item.encrypted_content !== "string") {
          return error(404, openAiError(`Item with id '${item.id}' not found. Items are not persisted when \`store\` is set to false. Try again with \`store\` set to true, or remove this item from your input.`, "invalid_request_error", "input"));
        }
        const reasoning = item?.type === "function_call" ? issued.get(item.call_id) : undefined;
        if (reasoning === undefined) continue;
        const before = input.slice(0, index).find((candidate) => candidate?.id === reasoning.id);
        if (before?.type !== "reasoning" || before.encrypted_content !== reasoning.encrypted) {
          return error(400, openAiError(`Item '${item.id ?? item.call_id}' of type 'function_call' was provided without its required 'reasoning' item: '${reasoning.id}'.`, "invalid_request_error", "input"));
        }
      }
    } else if (format === "openai") {
      const offered = new Set();
      for (const message of body?.messages ?? []) {
        if ("reasoning" in (message ?? {}) && message.role === "assistant") {
          return error(400, openAiError("'messages.assistant.reasoning': Extra inputs are not permitted", "invalid_request_error", "messages"));
        }
        for (const call of message?.tool_calls ?? []) offered.add(call?.id);
        if (message?.role === "tool" && !offered.has(message.tool_call_id)) {
          return error(400, openAiError("Invalid parameter: messages with role 'tool' must be a response to a preceeding message with 'tool_calls'.", "invalid_request_error", "messages"));
        }
      }
    }
    return undefined;
  }

  /** Each format's reply to `item`, whole and as the text of each stream event. */
  function shape(format, item, { model, serial, body }) {
    const calls = (item.calls ?? []).map((call, index) => ({ ...call, index }));
    const text = item.noText ? "" : (item.text ?? "");
    const usage = item.usage;
    if (format === "anthropic") return anthropicShape(item, calls, text, { model, serial, usage });
    if (format === "gemini") return geminiShape(item, calls, text, { model, serial, usage });
    if (format === "openai") return chatShape(item, calls, text, { model, serial, usage, body });
    return responsesShape(item, calls, text, { model, serial, usage });
  }

  function anthropicShape(item, calls, text, { model, serial, usage }) {
    const blocks = [];
    if (item.thinking && calls.length > 0) {
      const thought = { thinking: `Reading the project first (${serial}).`, signature: `stand-in-signature-${serial}` };
      blocks.push({ type: "thinking", ...thought });
      for (const call of calls) issued.set(`toolu_stand_in_${serial}_${call.index}`, thought);
    }
    if (text !== "") blocks.push({ type: "text", text });
    for (const call of calls) {
      blocks.push({ type: "tool_use", id: `toolu_stand_in_${serial}_${call.index}`, name: call.name, input: call.input ?? {} });
    }
    const stopReason = item.cutOff ? "max_tokens" : calls.length > 0 ? "tool_use" : item.declined ? "refusal" : "end_turn";
    const counts = { input_tokens: usage?.input ?? 1, output_tokens: usage?.output ?? 1 };
    const whole = {
      id: `msg_stand_in_${serial}`,
      type: "message",
      role: "assistant",
      model,
      content: blocks,
      stop_reason: stopReason,
      stop_sequence: null,
      usage: counts,
    };
    return {
      whole,
      events(pieceLength) {
        const event = (name, data) => `event: ${name}\ndata: ${JSON.stringify({ type: name, ...data })}\n\n`;
        const events = [
          event("message_start", {
            message: { ...whole, content: [], stop_reason: null, usage: { input_tokens: counts.input_tokens, output_tokens: 1 } },
          }),
        ];
        blocks.forEach((block, index) => {
          if (block.type === "thinking") {
            events.push(event("content_block_start", { index, content_block: { type: "thinking", thinking: "", signature: "" } }));
            events.push(event("content_block_delta", { index, delta: { type: "thinking_delta", thinking: block.thinking } }));
            events.push(event("content_block_delta", { index, delta: { type: "signature_delta", signature: block.signature } }));
          } else if (block.type === "text") {
            events.push(event("content_block_start", { index, content_block: { type: "text", text: "" } }));
            for (const piece of piecesOf(block.text, pieceLength)) {
              events.push(event("content_block_delta", { index, delta: { type: "text_delta", text: piece } }));
            }
          } else {
            events.push(event("content_block_start", { index, content_block: { ...block, input: {} } }));
            for (const piece of piecesOf(JSON.stringify(block.input), pieceLength)) {
              events.push(event("content_block_delta", { index, delta: { type: "input_json_delta", partial_json: piece } }));
            }
          }
          events.push(event("content_block_stop", { index }));
        });
        events.push(event("message_delta", { delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: counts.output_tokens } }));
        events.push(event("message_stop", {}));
        return events;
      },
    };
  }

  function geminiShape(item, calls, text, { model, serial, usage }) {
    const parts = [];
    if (text !== "") parts.push({ text });
    for (const call of calls) {
      const part = { functionCall: { name: call.name, args: call.input ?? {} } };
      // Only the first call of a reply carries the signature, as Gemini 3 sends parallel calls.
      if (item.thinking && call.index === 0) {
        part.thoughtSignature = `c3RhbmQtaW4tc2lnbmF0dXJl${serial}`;
        issued.set(`gemini:${call.name}:${JSON.stringify(call.input ?? {})}`, part.thoughtSignature);
      }
      parts.push(part);
    }
    const finishReason = item.cutOff ? "MAX_TOKENS" : item.declined ? "SAFETY" : "STOP";
    const metadata =
      usage === undefined
        ? undefined
        : { promptTokenCount: usage.input, candidatesTokenCount: usage.output, totalTokenCount: usage.input + usage.output };
    const response = (someParts, reason) => ({
      candidates: [{ content: { parts: someParts, role: "model" }, ...(reason && { finishReason: reason }), index: 0 }],
      ...(reason && metadata && { usageMetadata: metadata }),
      modelVersion: model,
    });
    return {
      whole: response(parts, finishReason),
      events(pieceLength) {
        const event = (data) => `data: ${JSON.stringify(data)}\r\n\r\n`;
        const textPieces = piecesOf(text, pieceLength).map((piece) => ({ text: piece }));
        const callParts = parts.filter((part) => part.functionCall !== undefined);
        const groups = [...textPieces.map((part) => [part]), ...(callParts.length > 0 ? [callParts] : [])];
        if (groups.length === 0) return [event(response([], finishReason))];
        return groups.map((group, index) => event(response(group, index === groups.length - 1 ? finishReason : undefined)));
      },
    };
  }

  function chatShape(item, calls, text, { model, serial, usage, body }) {
    const toolCalls = calls.map((call) => ({
      id: `call_stand_in_${serial}_${call.index}`,
      type: "function",
      function: { name: call.name, arguments: JSON.stringify(call.input ?? {}) },
    }));
    const finishReason = item.cutOff ? "length" : calls.length > 0 ? "tool_calls" : item.declined ? "content_filter" : "stop";
    const message = { role: "assistant", content: text === "" && calls.length > 0 ? null : text };
    // Groq and Ollama add the model's reasoning; it is theirs to send, not to be sent back.
    if (item.thinking) message.reasoning = "Reading the project first.";
    if (toolCalls.length > 0) message.tool_calls = toolCalls;
    const counts =
      usage === undefined
        ? undefined
        : { prompt_tokens: usage.input, completion_tokens: usage.output, total_tokens: usage.input + usage.output };
    const whole = {
      id: `chatcmpl-stand-in-${serial}`,
      object: "chat.completion",
      model,
      choices: [{ index: 0, message, finish_reason: finishReason }],
      ...(counts && { usage: counts }),
    };
    return {
      whole,
      events(pieceLength) {
        const chunk = (choices, extra = {}) =>
          `data: ${JSON.stringify({ id: whole.id, object: "chat.completion.chunk", created: 0, model, choices, ...extra })}\n\n`;
        const choice = (delta, reason = null) => [{ index: 0, delta, finish_reason: reason }];
        const events = [chunk(choice({ role: "assistant", content: "" }))];
        for (const piece of piecesOf(text, pieceLength)) events.push(chunk(choice({ content: piece })));
        toolCalls.forEach((call, index) => {
          if (item.indexZero) {
            events.push(chunk(choice({ tool_calls: [{ index: 0, ...call }] })));
            return;
          }
          events.push(chunk(choice({ tool_calls: [{ index, id: call.id, type: "function", function: { name: call.function.name, arguments: "" } }] })));
          for (const piece of piecesOf(call.function.arguments, pieceLength)) {
            events.push(chunk(choice({ tool_calls: [{ index, function: { arguments: piece } }] })));
          }
        });
        events.push(chunk(choice({}, finishReason)));
        if (body?.stream_options?.include_usage === true) {
          events.push(chunk([], { usage: counts ?? { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } }));
        }
        events.push("data: [DONE]\n\n");
        return events;
      },
    };
  }

  function responsesShape(item, calls, text, { model, serial, usage }) {
    const output = [];
    if (calls.length > 0 || item.thinking) {
      const reasoning = { id: `rs_stand_in_${serial}`, type: "reasoning", summary: [], encrypted_content: `gAAAA-stand-in-${serial}` };
      output.push(reasoning);
      for (const call of calls) issued.set(`call_stand_in_${serial}_${call.index}`, { id: reasoning.id, encrypted: reasoning.encrypted_content });
    }
    if (text !== "" || (calls.length === 0 && !item.noText)) {
      const content = item.declined
        ? [{ type: "refusal", refusal: "I can't help with that." }]
        : [{ type: "output_text", annotations: [], logprobs: [], text }];
      output.push({ id: `msg_stand_in_${serial}`, type: "message", status: "completed", role: "assistant", content });
    }
    for (const call of calls) {
      output.push({
        id: `fc_stand_in_${serial}_${call.index}`,
        type: "function_call",
        status: "completed",
        arguments: JSON.stringify(call.input ?? {}),
        call_id: `call_stand_in_${serial}_${call.index}`,
        name: call.name,
      });
    }
    const whole = {
      id: `resp_stand_in_${serial}`,
      object: "response",
      created_at: 0,
      status: item.cutOff ? "incomplete" : "completed",
      error: null,
      incomplete_details: item.cutOff ? { reason: "max_output_tokens" } : null,
      model,
      output,
      store: false,
      usage: {
        input_tokens: usage?.input ?? 1,
        input_tokens_details: { cached_tokens: 0 },
        output_tokens: usage?.output ?? 1,
        output_tokens_details: { reasoning_tokens: usage?.reasoning ?? 0 },
        total_tokens: (usage?.input ?? 1) + (usage?.output ?? 1),
      },
    };
    return {
      whole,
      events(pieceLength) {
        let sequence = 0;
        const event = (type, data) => `event: ${type}\ndata: ${JSON.stringify({ type, sequence_number: sequence++, ...data })}\n\n`;
        const events = [event("response.created", { response: { ...whole, status: "in_progress", output: [], usage: null } })];
        output.forEach((entry, index) => {
          if (entry.type === "message") {
            events.push(event("response.output_item.added", { output_index: index, item: { ...entry, status: "in_progress", content: [] } }));
            const part = entry.content[0];
            if (part.type === "output_text") {
              for (const piece of piecesOf(part.text, pieceLength)) {
                events.push(event("response.output_text.delta", { item_id: entry.id, output_index: index, content_index: 0, delta: piece, logprobs: [] }));
              }
              events.push(event("response.output_text.done", { item_id: entry.id, output_index: index, content_index: 0, text: part.text, logprobs: [] }));
            }
          } else if (entry.type === "function_call") {
            events.push(event("response.output_item.added", { output_index: index, item: { ...entry, status: "in_progress", arguments: "" } }));
            for (const piece of piecesOf(entry.arguments, pieceLength)) {
              events.push(event("response.function_call_arguments.delta", { item_id: entry.id, output_index: index, delta: piece }));
            }
            events.push(event("response.function_call_arguments.done", { item_id: entry.id, output_index: index, arguments: entry.arguments }));
          } else {
            events.push(event("response.output_item.added", { output_index: index, item: { ...entry, encrypted_content: undefined } }));
          }
          events.push(event("response.output_item.done", { output_index: index, item: entry }));
        });
        if (item.streamError !== undefined) {
          events.push(event("error", { code: "server_error", message: item.streamError, param: null }));
          return events;
        }
        events.push(event(whole.status === "incomplete" ? "response.incomplete" : "response.completed", { response: whole }));
        return events;
      },
    };
  }

  return {
    serves,
    answer,
    check: checkEchoes,
    reset() {
      issued = new Map();
    },
  };
}

/** Each format's refusal of a request that declares tools. */
function refusal(format, model) {
  if (format === "openai") {
    // Ollama's answer for a model whose template has no tools.
    return error(400, { error: { message: `${model} does not support tools`, type: "api_error", param: null, code: null } });
  }
  if (format === "gemini") {
    return error(400, { error: { code: 400, message: `Function calling is not enabled for models/${model}`, status: "INVALID_ARGUMENT" } });
  }
  if (format === "responses") {
    return error(400, openAiError(`Tools are not supported with the model ${model}.`, "invalid_request_error", "tools"));
  }
  return error(400, { type: "error", error: { type: "invalid_request_error", message: `tools: ${model} does not support tools.` } });
}

function openAiError(message, type, param) {
  return { error: { message, type, param, code: null } };
}

function error(status, body) {
  return { status, body };
}

function piecesOf(text, length) {
  const characters = Array.from(text);
  const pieces = [];
  for (let start = 0; start < characters.length; start += Math.max(1, length)) {
    pieces.push(characters.slice(start, start + length).join(""));
  }
  return pieces;
}
