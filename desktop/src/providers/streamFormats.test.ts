import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers, type ScriptItem } from "../../../tools/providers/server.mjs";
import { bodyOf, byteSplits } from "../test/byteSplits";
import { ProviderError } from "./errors";
import type { ChatReply } from "./reply";
import { isEventStream, readStreamedReply, STREAM_CUT_SHORT, type WireFormat } from "./streamFormats";

const encode = (text: string) => new TextEncoder().encode(text);

// Streams as the providers send them: Anthropic and OpenAI with LF line ends, Gemini with CRLF;
// text with 2- and 4-byte characters written as UTF-8, not escaped.
const anthropicStream = [
  'event: message_start\ndata: {"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-x","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":25,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":1}}}\n\n',
  'event: content_block_start\ndata: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}}\n\n',
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me think."}}\n\n',
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCkYIBx"}}\n\n',
  'event: content_block_stop\ndata: {"type":"content_block_stop","index":0}\n\n',
  'event: content_block_start\ndata: {"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}}\n\n',
  'event: ping\ndata: {"type": "ping"}\n\n',
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Café "}}\n\n',
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"😀 done"}}\n\n',
  'event: content_block_stop\ndata: {"type":"content_block_stop","index":1}\n\n',
  'event: message_delta\ndata: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":15}}\n\n',
  'event: message_stop\ndata: {"type":"message_stop"}\n\n',
].join("");

const chunk = (choices: string, usage = "null") =>
  `data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"gpt-x","choices":${choices},"usage":${usage}}\n\n`;
const choice = (delta: string, finish = "null") => `[{"index":0,"delta":${delta},"finish_reason":${finish}}]`;

const openAiStream = [
  ": OPENROUTER PROCESSING\n\n",
  chunk(choice('{"role":"assistant","content":"","refusal":null}')),
  chunk(choice('{"content":"Grüße"}')),
  chunk(choice('{"content":", 𝄞!"}')),
  chunk(choice("{}", '"stop"')),
  chunk(
    "[]",
    '{"prompt_tokens":12,"completion_tokens":40,"total_tokens":52,"completion_tokens_details":{"reasoning_tokens":32}}',
  ),
  "data: [DONE]\n\n",
].join("");

const geminiEvent = (parts: string, extra = "") =>
  `data: {"candidates": [{"content": {"parts": ${parts},"role": "model"}${extra},"index": 0}],"modelVersion": "gemini-x"}\r\n\r\n`;

const geminiStream = [
  geminiEvent('[{"text": "Weighing it up.","thought": true}]'),
  geminiEvent('[{"text": "Ça va"}]'),
  `data: {"candidates": [{"content": {"parts": [{"text": " 🙂"}],"role": "model"},"finishReason": "STOP","index": 0}],"usageMetadata": {"promptTokenCount": 9,"candidatesTokenCount": 4,"totalTokenCount": 40,"thoughtsTokenCount": 27},"modelVersion": "gemini-x"}\r\n\r\n`,
].join("");

interface Recorded {
  name: string;
  format: WireFormat;
  stream: string;
  deltas: string[];
  reply: ChatReply;
}

const recorded: Recorded[] = [
  {
    name: "Anthropic, with thinking, a ping and usage",
    format: "anthropic",
    stream: anthropicStream,
    deltas: ["Café ", "😀 done"],
    reply: { text: "Café 😀 done", cutOff: false, usage: { input: 25, output: 15 } },
  },
  {
    name: "Anthropic, cut at the token cap",
    format: "anthropic",
    stream: anthropicStream.replace('"end_turn"', '"max_tokens"'),
    deltas: ["Café ", "😀 done"],
    reply: { text: "Café 😀 done", cutOff: true, usage: { input: 25, output: 15 } },
  },
  {
    name: "OpenAI-compatible, with a comment, usage and [DONE]",
    format: "openai",
    stream: openAiStream,
    deltas: ["Grüße", ", 𝄞!"],
    reply: { text: "Grüße, 𝄞!", cutOff: false, usage: { input: 12, output: 40, reasoning: 32 } },
  },
  {
    name: "OpenAI-compatible, cut at the cap, without usage, CRLF",
    format: "openai",
    stream: [chunk(choice('{"content":"é"}')), chunk(choice("{}", '"length"')), "data: [DONE]\n\n"]
      .join("")
      .replaceAll("\n", "\r\n"),
    deltas: ["é"],
    reply: { text: "é", cutOff: true },
  },
  {
    name: "Gemini, with a thought part and usage",
    format: "gemini",
    stream: geminiStream,
    deltas: ["Ça va", " 🙂"],
    reply: { text: "Ça va 🙂", cutOff: false, usage: { input: 9, output: 4, reasoning: 27 } },
  },
  {
    name: "Gemini, the cap spent on thinking",
    format: "gemini",
    stream: geminiEvent('[{"text": "Hmm","thought": true}]', ',"finishReason": "MAX_TOKENS"'),
    deltas: [],
    reply: { text: "", cutOff: true },
  },
];

async function read(format: WireFormat, chunks: Uint8Array[], signal?: AbortSignal) {
  const deltas: string[] = [];
  const reply = await readStreamedReply(format, { body: bodyOf(chunks), status: 200 }, (delta) => deltas.push(delta), signal);
  return { deltas, reply };
}

describe("readStreamedReply on recorded streams", () => {
  it.each(recorded)("reads $name, however the bytes are split", async ({ format, stream, deltas, reply }) => {
    for (const split of byteSplits(encode(stream), 20)) {
      expect(await read(format, split.chunks), split.name).toEqual({ deltas, reply });
    }
  });

  it("reads multi-line data as one event", async () => {
    const stream = 'data: {"choices":[{"delta":\ndata: {"content":"a"},"finish_reason":"stop"}]}\n\ndata: [DONE]\n\n';
    await expect(read("openai", [encode(stream)])).resolves.toEqual({
      deltas: ["a"],
      reply: { text: "a", cutOff: false },
    });
  });
});

interface Failing {
  name: string;
  format: WireFormat;
  stream: string;
  error: string | RegExp;
  /** Text handed on before the failure. */
  deltas: string[];
}

const textDelta = (text: string) =>
  `event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"${text}"}}\n\n`;

const failing: Failing[] = [
  {
    name: "an Anthropic error event",
    format: "anthropic",
    stream:
      textDelta("partial") +
      'event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n',
    error: "Overloaded",
    deltas: ["partial"],
  },
  {
    name: "an Anthropic error event without a message",
    format: "anthropic",
    stream: 'event: error\ndata: {"type":"error","error":{"type":"api_error"}}\n\n',
    error: "Anthropic error",
    deltas: [],
  },
  {
    name: "an Anthropic refusal",
    format: "anthropic",
    stream:
      textDelta("I") +
      'event: message_delta\ndata: {"type":"message_delta","delta":{"stop_reason":"refusal"},"usage":{"output_tokens":3}}\n\n' +
      'event: message_stop\ndata: {"type":"message_stop"}\n\n',
    error: "The provider declined to answer (refusal).",
    deltas: ["I"],
  },
  {
    name: "an Anthropic stream that ends before it says how the reply ended",
    format: "anthropic",
    stream: textDelta("half"),
    error: STREAM_CUT_SHORT,
    deltas: ["half"],
  },
  {
    name: "an error chunk of a chat completions server",
    format: "openai",
    stream: chunk(choice('{"content":"so far"}')) + 'data: {"error":{"message":"Upstream failed","code":502}}\n\n',
    error: "Upstream failed",
    deltas: ["so far"],
  },
  {
    name: "a chat completions reply stopped by the content filter",
    format: "openai",
    stream: chunk(choice("{}", '"content_filter"')) + "data: [DONE]\n\n",
    error: "The provider declined to answer (content_filter).",
    deltas: [],
  },
  {
    name: "a chat completions stream cut before its finish reason and [DONE]",
    format: "openai",
    stream: chunk(choice('{"content":"half"}')),
    error: STREAM_CUT_SHORT,
    deltas: ["half"],
  },
  {
    name: "a chat completions stream whose last event lost its blank line",
    format: "openai",
    stream: chunk(choice('{"content":"half"}')) + chunk(choice("{}", '"stop"')).trimEnd(),
    error: STREAM_CUT_SHORT,
    deltas: ["half"],
  },
  {
    name: "a Gemini reply stopped for safety",
    format: "gemini",
    stream: geminiEvent('[{"text": "Well"}]') + geminiEvent("[]", ',"finishReason": "SAFETY"'),
    error: "The provider declined to answer (SAFETY).",
    deltas: ["Well"],
  },
  {
    name: "a Gemini prompt that was blocked",
    format: "gemini",
    stream: 'data: {"promptFeedback": {"blockReason": "PROHIBITED_CONTENT"},"modelVersion": "gemini-x"}\r\n\r\n',
    error: "The provider declined to answer (PROHIBITED_CONTENT).",
    deltas: [],
  },
  {
    name: "a Gemini error object mid-stream",
    format: "gemini",
    stream:
      geminiEvent('[{"text": "So"}]') +
      'data: {"error": {"code": 503,"message": "The model is overloaded.","status": "UNAVAILABLE"}}\r\n\r\n',
    error: "The model is overloaded.",
    deltas: ["So"],
  },
  {
    name: "a Gemini stream without a finish reason",
    format: "gemini",
    stream: geminiEvent('[{"text": "So"}]'),
    error: STREAM_CUT_SHORT,
    deltas: ["So"],
  },
  {
    name: "an empty stream",
    format: "gemini",
    stream: "",
    error: STREAM_CUT_SHORT,
    deltas: [],
  },
  {
    name: "an event that is not JSON",
    format: "openai",
    stream: "data: {not json\n\n",
    error: /JSON/,
    deltas: [],
  },
];

describe("readStreamedReply failures", () => {
  it.each(failing)("fails on $name, after handing on what came before", async ({ format, stream, error, deltas }) => {
    for (const chunks of [[encode(stream)], Array.from(encode(stream), (byte) => Uint8Array.of(byte))]) {
      const seen: string[] = [];
      const reading = readStreamedReply(format, { body: bodyOf(chunks), status: 200 }, (delta) => seen.push(delta));
      await expect(reading).rejects.toThrow(error);
      expect(seen).toEqual(deltas);
    }
  });

  it("fails with what the provider said as a ProviderError with the answer's status", async () => {
    const stream = 'event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n';
    const reading = readStreamedReply("anthropic", { body: bodyOf([encode(stream)]), status: 200 }, () => {});
    await expect(reading).rejects.toEqual(expect.objectContaining({ name: "ProviderError", status: 200 }));
    await expect(reading).rejects.toBeInstanceOf(ProviderError);
  });
});

describe("ending the read", () => {
  /** A body that sends the given text and then stays open, recording a cancel. */
  function openBody(text: string) {
    const seen = { cancelled: false };
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(encode(text));
      },
      cancel() {
        seen.cancelled = true;
      },
    });
    return { body, seen };
  }

  it.each([
    ["anthropic", textDelta("x") + 'event: message_stop\ndata: {"type":"message_stop"}\n\n'],
    ["openai", chunk(choice('{"content":"x"}', '"stop"')) + "data: [DONE]\n\n"],
  ] as const)("%s: stops at the stream's last event without waiting for the close", async (format, stream) => {
    const { body, seen } = openBody(stream);
    // The Anthropic stream above has no message_delta: message_stop alone says the reply is whole.
    await expect(readStreamedReply(format, { body, status: 200 }, () => {})).resolves.toMatchObject({ text: "x" });
    expect(seen.cancelled).toBe(true);
  });

  it("ends at once when stopped while waiting for more, keeping what was handed on", async () => {
    const { body, seen } = openBody(textDelta("first"));
    const controller = new AbortController();
    const deltas: string[] = [];
    const reading = readStreamedReply("anthropic", { body, status: 200 }, (delta) => {
      deltas.push(delta);
      controller.abort();
    }, controller.signal);
    await expect(reading).rejects.toMatchObject({ name: "AbortError" });
    expect(deltas).toEqual(["first"]);
    expect(seen.cancelled).toBe(true);
  });
});

describe("isEventStream", () => {
  it.each([
    ["text/event-stream", true],
    ["text/event-stream; charset=utf-8", true],
    ["Text/Event-Stream ;charset=UTF-8", true],
    ["application/json", false],
    ["text/html; charset=utf-8", false],
    [null, false],
  ])("%s → %s", (contentType, expected) => {
    const headers = new Headers(contentType === null ? {} : { "content-type": contentType });
    expect(isEventStream({ headers })).toBe(expected);
  });
});

describe("streams from the provider stand-in, over HTTP", () => {
  let providers: Providers;
  beforeAll(async () => {
    providers = await startProviders();
  });
  afterAll(() => providers.close());
  beforeEach(() => {
    providers.release();
    providers.reset();
  });

  const requests: Record<WireFormat, { path: string; body: object }> = {
    anthropic: { path: "/v1/messages", body: { model: "m", max_tokens: 9, messages: [], stream: true } },
    openai: {
      path: "/v1/chat/completions",
      body: { model: "m", max_tokens: 9, messages: [], stream: true, stream_options: { include_usage: true } },
    },
    gemini: { path: "/v1beta/models/m:streamGenerateContent?alt=sse&key=k", body: { contents: [] } },
  };

  function post(format: WireFormat, signal?: AbortSignal) {
    const { path, body } = requests[format];
    return fetch(`${providers.url}${path}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
      signal,
    });
  }

  const text = "Grüße 😀 from a reply that comes in many small pieces.";
  const formats: WireFormat[] = ["anthropic", "openai", "gemini"];

  it.each(formats)("%s: reads the text, the cut-off and the usage", async (format) => {
    providers.script({ text, pieceLength: 3, cutOff: true, usage: { input: 5, output: 6 } });
    const response = await post(format);
    expect(isEventStream(response)).toBe(true);
    const deltas: string[] = [];
    const reply = await readStreamedReply(format, response, (delta) => deltas.push(delta));
    expect(reply).toEqual({ text, cutOff: true, usage: { input: 5, output: 6 } });
    expect(deltas.length).toBeGreaterThan(10);
    expect(deltas.join("")).toBe(text);
  });

  it.each(formats)("%s: hands text on while the provider still holds the end back", async (format) => {
    providers.script({ text, pieceLength: 4, holdLast: true });
    let seen = "";
    let firstText: () => void = () => {};
    const arrived = new Promise<void>((resolve) => {
      firstText = resolve;
    });
    const reading = readStreamedReply(format, await post(format), (delta) => {
      seen += delta;
      firstText();
    });
    await arrived;
    expect(seen.length).toBeGreaterThan(0);
    expect(providers.release()).toBe(1);
    await expect(reading).resolves.toMatchObject({ text, cutOff: false });
  });

  it.each(formats)("%s: a stream cut in the middle of an event fails as cut short", async (format) => {
    providers.script({ text, pieceLength: 4, cutAfter: 4, cutMidEvent: true });
    const deltas: string[] = [];
    await expect(readStreamedReply(format, await post(format), (delta) => deltas.push(delta))).rejects.toThrow(
      STREAM_CUT_SHORT,
    );
    expect(text.startsWith(deltas.join(""))).toBe(true);
  });

  it.each(formats)("%s: a failure mid-stream fails with the provider's message", async (format) => {
    providers.script({ text: "partial", streamError: "Overloaded" });
    const deltas: string[] = [];
    await expect(readStreamedReply(format, await post(format), (delta) => deltas.push(delta))).rejects.toThrow(
      "Overloaded",
    );
    expect(deltas.join("")).toBe("partial");
  });

  it("stops reading when stopped, and the provider sees the client hang up", async () => {
    providers.script({ text, pieceLength: 2, paceMs: 20 } satisfies ScriptItem);
    const controller = new AbortController();
    const response = await post("anthropic", controller.signal);
    const reading = readStreamedReply("anthropic", response, () => controller.abort(), controller.signal);
    await expect(reading).rejects.toMatchObject({ name: "AbortError" });
    const [request] = providers.requests;
    await expect.poll(() => request.aborted).toBe(true);
  });

  it("leaves an answer that is not a stream to the caller", async () => {
    providers.script({ text: "whole", whole: true }, { status: 429, message: "slow down" });
    for (const response of [await post("openai"), await post("gemini")]) {
      expect(isEventStream(response)).toBe(false);
      await response.text();
    }
  });
});
