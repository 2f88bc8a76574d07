// Streamed answers of the provider stand-in: a reply's text as the server-sent events of each wire
// format, written at a chosen pace, optionally cut short or held before the last event.
//
// A request asks for a stream with "stream": true in its body (Anthropic, OpenAI-compatible) or
// with the path …/models/<model>:streamGenerateContent (Gemini; the client adds alt=sse, and
// without it the real API would send a JSON array, which the stand-in does not speak). Script
// items that are replies are then streamed; errors, HTML pages and exact bodies are answered as
// for any request, and so is an item with whole: true (a server that ignores the flag).
//
// A reply's cutOff, declined and usage fields end the stream as they end a whole reply (usage
// in a chat completions stream only when the request asked for it with stream_options). Fields
// of a script item for streams only (a whole reply ignores them):
//   paceMs        pause before each event after the first (default 0)
//   pieceLength   characters of text per event (default 16)
//   streamError   after the text, the format's error event with this message instead of the end
//   cutAfter      end the answer after this many events, without the rest
//   cutMidEvent   with cutAfter: send the first half of the next event before ending
//   holdLast      wait before the last event until release() (or POST /__test__/release)
//   whole         answer with the whole JSON reply instead
// The recorded request gets firstEventAt (Date.now() when the first event was written), and
// aborted: true when the client hung up before the end.

const PIECE_LENGTH = 16;

/** Whether this request is answered with a stream, given the script item for it. */
export function wantsStream(format, pathname, body, item) {
  if (item.whole || item.html || item.body !== undefined || item.hang || item.retired) return false;
  if (item.status !== undefined && (item.status < 200 || item.status > 299)) return false;
  if (format === "gemini") return pathname.endsWith(":streamGenerateContent");
  return body?.stream === true;
}

/**
 * The streams of one stand-in. `release()` lets every stream open now write its held last event,
 * also one that has not reached it yet; streams that start later hold again.
 */
export function createStreamer() {
  const holds = new Set();

  // `events`, when given, are written in place of the reply's own (a reply with tool calls).
  async function stream(res, format, item, { model, serial, record, body, events: given }) {
    const events = given ?? streamEvents(format, {
      text: item.noText ? "" : (item.text ?? ""),
      model,
      serial,
      pieceLength: item.pieceLength ?? PIECE_LENGTH,
      ending: item.cutOff ? "cutOff" : item.declined ? "declined" : "end",
      usage: item.usage,
      streamError: item.streamError,
      includeUsage: body?.stream_options?.include_usage === true,
      thought: item.thought === true,
    });
    let release = () => {};
    const held = new Promise((resolve) => {
      release = resolve;
    });
    if (item.holdLast) holds.add(release);
    let gone = false;
    res.once("close", () => {
      if (res.writableEnded) return;
      gone = true;
      record.aborted = true;
      release();
    });
    res.writeHead(item.status ?? 200, {
      "content-type": format === "gemini" ? "text/event-stream" : "text/event-stream; charset=utf-8",
      "cache-control": "no-cache",
    });
    res.flushHeaders();
    // Each event leaves at once, not when the socket has gathered enough to fill a packet.
    res.socket?.setNoDelay(true);
    try {
      for (let index = 0; index < events.length; index++) {
        if (index > 0 && item.paceMs) await new Promise((resolve) => setTimeout(resolve, item.paceMs));
        if (index === events.length - 1 && item.holdLast) await held;
        if (gone) return;
        if (index === item.cutAfter) {
          if (item.cutMidEvent) res.write(events[index].slice(0, Math.floor(events[index].length / 2)));
          break;
        }
        res.write(events[index]);
        if (index === 0) record.firstEventAt = Date.now();
      }
      res.end();
    } finally {
      holds.delete(release);
    }
  }

  return {
    stream,
    /** How many streams were let go. */
    release() {
      const count = holds.size;
      for (const release of holds) release();
      holds.clear();
      return count;
    },
  };
}

/** What each format says about why a reply ended. */
const STOP_REASONS = {
  anthropic: { end: "end_turn", cutOff: "max_tokens", declined: "refusal" },
  openai: { end: "stop", cutOff: "length", declined: "content_filter" },
  gemini: { end: "STOP", cutOff: "MAX_TOKENS", declined: "SAFETY" },
};

/**
 * The whole text of each event of a streamed reply, line ends and blank line included. `ending`
 * is "end", "cutOff" or "declined"; `usage` is {input, output, reasoning?} or undefined.
 */
export function streamEvents(
  format,
  { text, model, serial, pieceLength = PIECE_LENGTH, ending = "end", usage, streamError, includeUsage = false, thought = false },
) {
  const pieces = piecesOf(text, pieceLength);
  const reply = { model, serial, stopReason: STOP_REASONS[format][ending], usage, streamError, thought };
  if (format === "anthropic") return anthropicEvents(pieces, reply);
  if (format === "openai") return chatCompletionsEvents(pieces, { ...reply, includeUsage });
  return geminiEvents(pieces, reply);
}

function piecesOf(text, length) {
  // By code point, so that no piece ends inside a surrogate pair.
  const characters = Array.from(text);
  const step = Math.max(1, length);
  const pieces = [];
  for (let start = 0; start < characters.length; start += step) {
    pieces.push(characters.slice(start, start + step).join(""));
  }
  return pieces;
}

function anthropicEvents(pieces, { model, serial, stopReason, usage, streamError, thought }) {
  const event = (name, data) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
  // A thinking model's first block is its thinking, with deltas of their own types; the text block
  // follows at the next index, and is left out when the thinking took the whole cap.
  const thinking = thought
    ? [
        event("content_block_start", { type: "content_block_start", index: 0, content_block: { type: "thinking", thinking: "" } }),
        event("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "thinking_delta", thinking: "Weighing the change." } }),
        event("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "signature_delta", signature: `stand-in-signature-${serial}` } }),
        event("content_block_stop", { type: "content_block_stop", index: 0 }),
      ]
    : [];
  const textIndex = thought ? 1 : 0;
  const textBlock = !thought || pieces.length > 0;
  const opening = [
    event("message_start", {
      type: "message_start",
      message: {
        id: `msg_stand_in_${serial}`,
        type: "message",
        role: "assistant",
        model,
        content: [],
        stop_reason: null,
        stop_sequence: null,
        usage: { input_tokens: usage?.input ?? 1, output_tokens: 1 },
      },
    }),
    ...thinking,
    ...(textBlock
      ? [event("content_block_start", { type: "content_block_start", index: textIndex, content_block: { type: "text", text: "" } })]
      : []),
    // The real API sends these whenever it likes; one early on keeps clients honest about them.
    event("ping", { type: "ping" }),
  ];
  const deltas = pieces.map((piece) =>
    event("content_block_delta", { type: "content_block_delta", index: textIndex, delta: { type: "text_delta", text: piece } }),
  );
  if (streamError !== undefined) {
    return [
      ...opening,
      ...deltas,
      event("error", { type: "error", error: { type: "overloaded_error", message: streamError } }),
    ];
  }
  return [
    ...opening,
    ...deltas,
    ...(textBlock ? [event("content_block_stop", { type: "content_block_stop", index: textIndex })] : []),
    event("message_delta", {
      type: "message_delta",
      delta: { stop_reason: stopReason, stop_sequence: null },
      usage: { output_tokens: usage?.output ?? Math.max(1, pieces.length) },
    }),
    event("message_stop", { type: "message_stop" }),
  ];
}

function chatCompletionsEvents(pieces, { model, serial, stopReason, usage, streamError, includeUsage }) {
  const chunk = (choices, extra = {}) =>
    `data: ${JSON.stringify({
      id: `chatcmpl-stand-in-${serial}`,
      object: "chat.completion.chunk",
      created: 0,
      model,
      choices,
      ...extra,
    })}\n\n`;
  const choice = (delta, finishReason = null) => [{ index: 0, delta, finish_reason: finishReason }];
  const events = [
    chunk(choice({ role: "assistant", content: "" })),
    ...pieces.map((piece) => chunk(choice({ content: piece }))),
  ];
  if (streamError !== undefined) {
    return [...events, `data: ${JSON.stringify({ error: { message: streamError, type: "server_error", code: null } })}\n\n`];
  }
  events.push(chunk(choice({}, stopReason)));
  if (includeUsage) {
    const input = usage?.input ?? 1;
    const output = usage?.output ?? Math.max(1, pieces.length);
    const counts = { prompt_tokens: input, completion_tokens: output, total_tokens: input + output };
    if (usage?.reasoning !== undefined) counts.completion_tokens_details = { reasoning_tokens: usage.reasoning };
    events.push(chunk([], { usage: counts }));
  }
  events.push("data: [DONE]\n\n");
  return events;
}

function geminiEvents(pieces, { model, stopReason, usage, streamError, thought }) {
  // The real API ends its lines with CRLF.
  const event = (data) => `data: ${JSON.stringify(data)}\r\n\r\n`;
  const response = (parts, finishReason) => ({
    candidates: [
      {
        content: { parts, role: "model" },
        ...(finishReason === undefined ? {} : { finishReason }),
        index: 0,
      },
    ],
    ...(finishReason === undefined || usage === undefined ? {} : { usageMetadata: usageMetadata(usage) }),
    modelVersion: model,
  });
  if (streamError !== undefined) {
    return [
      ...pieces.map((piece) => event(response([{ text: piece }]))),
      event({ error: { code: 503, message: streamError, status: "UNAVAILABLE" } }),
    ];
  }
  // A thinking model's thought summary comes first, in a part marked as a thought.
  const thinking = thought ? [event(response([{ text: "Weighing the change.", thought: true }]))] : [];
  // The finish reason rides on the last piece; a reply without text gets an event of its own.
  if (pieces.length === 0) return [...thinking, event(response([], stopReason))];
  return [
    ...thinking,
    ...pieces.map((piece, index) => event(response([{ text: piece }], index === pieces.length - 1 ? stopReason : undefined))),
  ];
}

function usageMetadata(usage) {
  const counts = {
    promptTokenCount: usage.input,
    candidatesTokenCount: usage.output,
    totalTokenCount: usage.input + usage.output + (usage.reasoning ?? 0),
  };
  if (usage.reasoning !== undefined) counts.thoughtsTokenCount = usage.reasoning;
  return counts;
}
