import { createServer } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import type { ProviderMessage } from "./catalog";
import {
  callAnthropic,
  callGemini,
  callOpenAiCompatible,
  BASE_URL_NOT_HTTP,
  hideSecrets,
  NO_BASE_URL,
  REQUEST_STOPPED,
  type ChatClient,
  type ChatKey,
} from "./clients";
import { MaxTokensRefused, ProviderError } from "./errors";
import type { ChatReply } from "./reply";
import { STREAM_CUT_SHORT } from "./streamFormats";

let providers: Providers;

beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());
beforeEach(() => providers.reset());

const conversation: ProviderMessage[] = [
  { role: "user", content: "Hi \u00e9\u{1F600}" },
  { role: "assistant", content: 'Say "hi"\n' },
  { role: "user", content: "and?" },
];

function key(overrides: Partial<ChatKey> = {}): ChatKey {
  return {
    key: "sk-test-secret-1234",
    baseUrl: `${providers.url}/v1`,
    model: "m-1",
    maxTokens: 1024,
    ...overrides,
  };
}

async function textOf(reply: Promise<ChatReply>): Promise<string> {
  return (await reply).text;
}

function onlyRequest() {
  expect(providers.requests).toHaveLength(1);
  return providers.requests[0];
}

const clients: [string, ChatClient, string][] = [
  ["Anthropic", callAnthropic, "Anthropic error"],
  ["OpenAI-compatible", callOpenAiCompatible, "API error"],
  ["Gemini", callGemini, "Gemini error"],
];

describe("the Anthropic messages format", () => {
  it("sends the key, version and browser-access headers and the body in order", async () => {
    providers.script("Hello");
    // Members besides role and content are not sent.
    const messages = conversation.map((message) => ({ ...message, id: "x" }));
    await expect(textOf(callAnthropic(key(), "Be brief.", messages))).resolves.toBe("Hello");
    const request = onlyRequest();
    expect([request.method, request.url]).toEqual(["POST", "/v1/messages"]);
    expect(request.headers).toMatchObject({
      "content-type": "application/json",
      "x-api-key": "sk-test-secret-1234",
      "anthropic-version": "2023-06-01",
      "anthropic-dangerous-direct-browser-access": "true",
    });
    expect(request.headers.authorization).toBeUndefined();
    expect(request.body).toBe(
      '{"model":"m-1","max_tokens":1024,"system":"Be brief.","messages":[' +
        '{"role":"user","content":"Hi \u00e9\u{1F600}"},{"role":"assistant","content":"Say \\"hi\\"\\n"},' +
        '{"role":"user","content":"and?"}]}',
    );
  });

  it("sends an empty key as an empty x-api-key header", async () => {
    providers.script("ok");
    await callAnthropic(key({ key: "" }), "s", conversation);
    expect(onlyRequest().headers["x-api-key"]).toBe("");
  });

  it.each([
    ["one text element, as it stands", '{"content":[{"type":"text","text":" one\\n"}]}', " one\n"],
    [
      "every text element in order, around one of another type",
      '{"content":[{"type":"text","text":"first "},{"type":"tool_use","id":"t","text":"no"},{"type":"text","text":"second"},{"type":"text","text":" third"}]}',
      "first second third",
    ],
    ["no text element", '{"content":[{"type":"tool_use","id":"t"}]}', ""],
    ["no content list", '{"id":"m"}', ""],
    ["a text element without text", '{"content":[{"type":"text"}]}', ""],
  ])("answers with %s", async (_name, body, reply) => {
    providers.script({ body });
    await expect(textOf(callAnthropic(key(), "s", conversation))).resolves.toBe(reply);
  });

  it("reads a reply without a text part as the empty text", async () => {
    providers.script({ noText: true });
    await expect(textOf(callAnthropic(key(), "s", conversation))).resolves.toBe("");
  });
});

describe("the chat completions format", () => {
  it("sends the system prompt first and a bearer key", async () => {
    providers.script("Hello");
    await expect(textOf(callOpenAiCompatible(key(), "Be brief.", conversation))).resolves.toBe("Hello");
    const request = onlyRequest();
    expect([request.method, request.url]).toEqual(["POST", "/v1/chat/completions"]);
    expect(request.headers).toMatchObject({
      "content-type": "application/json",
      authorization: "Bearer sk-test-secret-1234",
    });
    expect(request.headers["x-api-key"]).toBeUndefined();
    expect(request.body).toBe(
      '{"model":"m-1","max_tokens":1024,"messages":[{"role":"system","content":"Be brief."},' +
        '{"role":"user","content":"Hi \u00e9\u{1F600}"},{"role":"assistant","content":"Say \\"hi\\"\\n"},' +
        '{"role":"user","content":"and?"}]}',
    );
  });

  it("sends no authorization for an empty key, and sends a key of spaces", async () => {
    providers.script("a", "b");
    await callOpenAiCompatible(key({ key: "" }), "s", conversation);
    await callOpenAiCompatible(key({ key: "   sk-1  " }), "s", conversation);
    const [empty, spaced] = providers.requests;
    expect(empty.headers.authorization).toBeUndefined();
    // HTTP drops white space at the ends of a header value; the spaces inside it travel.
    expect(spaced.headers.authorization).toBe("Bearer    sk-1");
  });

  it.each([
    ["content null", '{"choices":[{"message":{"role":"assistant","content":null}}]}'],
    ["no message", '{"choices":[{"index":0}]}'],
    ["an empty choice list", '{"choices":[]}'],
    ["no choices", "{}"],
  ])("answers the empty text for %s", async (_name, body) => {
    providers.script({ body });
    await expect(textOf(callOpenAiCompatible(key(), "s", conversation))).resolves.toBe("");
  });
});

describe("the Gemini generate-content format", () => {
  it("puts the encoded key in the query only and maps assistant to model", async () => {
    providers.script("Hello");
    const record = key({
      key: "a+b/c=d e\u00e9-_.!~*'()",
      baseUrl: `${providers.url}/v1beta`,
      model: "gemini-2.0-flash",
    });
    await expect(textOf(callGemini(record, "Be brief.", conversation))).resolves.toBe("Hello");
    const request = onlyRequest();
    // encodeURIComponent leaves the apostrophe alone; the URL parser then escapes it in the query
    // of an http(s) URL, which decodes to the same key.
    expect(request.url).toBe(
      "/v1beta/models/gemini-2.0-flash:generateContent?key=a%2Bb%2Fc%3Dd%20e%C3%A9-_.!~*%27()",
    );
    expect(request.headers["content-type"]).toBe("application/json");
    for (const name of ["authorization", "x-api-key", "x-goog-api-key"])
      expect(request.headers[name]).toBeUndefined();
    expect(request.body).toBe(
      '{"systemInstruction":{"parts":[{"text":"Be brief."}]},"contents":[' +
        '{"role":"user","parts":[{"text":"Hi \u00e9\u{1F600}"}]},{"role":"model","parts":[{"text":"Say \\"hi\\"\\n"}]},' +
        '{"role":"user","parts":[{"text":"and?"}]}],"generationConfig":{"maxOutputTokens":1024}}',
    );
  });

  it.each([
    ["one part, as it stands", '{"candidates":[{"content":{"parts":[{"text":" a\\n"}]}}]}', " a\n"],
    [
      "every part of the first candidate in order, and no other candidate",
      '{"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}},{"content":{"parts":[{"text":"c"}]}}]}',
      "ab",
    ],
    [
      "the parts that are not thoughts",
      '{"candidates":[{"content":{"parts":[{"text":"hmm","thought":true},{"text":"x"},{"functionCall":{}},{"text":"y","thought":false}]}}]}',
      "xy",
    ],
    ["no parts", '{"candidates":[{"content":{"role":"model"}}]}', ""],
    ["no candidates and no block reason", '{"modelVersion":"g"}', ""],
  ])("answers with %s", async (_name, body, reply) => {
    providers.script({ body });
    await expect(textOf(callGemini(key(), "s", conversation))).resolves.toBe(reply);
  });
});

describe("failures", () => {
  it.each(clients)("%s: an error body's message is the failure text", async (_name, call) => {
    providers.script({ status: 429, message: "Rate limited: slow down" });
    await expect(call(key(), "s", conversation)).rejects.toThrow(/^Rate limited: slow down$/);
  });

  it.each(clients)(
    "%s: without an error message the fallback names the status",
    async (_name, call, fallback) => {
      providers.script({ status: 429 }, { status: 400, body: '{"error":"bad"}' });
      await expect(call(key(), "s", conversation)).rejects.toThrow(
        new RegExp(`^${escape(fallback)} \\(429\\)$`),
      );
      await expect(call(key(), "s", conversation)).rejects.toThrow(
        new RegExp(`^${escape(fallback)} \\(400\\)$`),
      );
    },
  );

  it.each(clients)("%s: an error's empty message is the failure's (empty) text", async (_name, call) => {
    providers.script({ status: 503, body: '{"error":{"message":""}}' });
    await expect(call(key(), "s", conversation)).rejects.toThrow(/^$/);
  });

  it.each(clients)(
    "%s: a body that is not JSON fails with the JSON reader's message, whatever the status",
    async (_name, call) => {
      const page = "<!DOCTYPE html><html><body>Bad gateway</body></html>";
      providers.script({ status: 502, body: page, contentType: "text/html" }, { status: 200, body: "" });
      await expect(call(key(), "s", conversation)).rejects.toThrow(jsonReaderMessage(page));
      await expect(call(key(), "s", conversation)).rejects.toThrow(jsonReaderMessage(""));
    },
  );

  it.each(clients)("%s: the stand-in's HTML error page is not JSON either", async (_name, call) => {
    providers.script({ html: true });
    await expect(call(key(), "s", conversation)).rejects.toThrow(/JSON/);
  });

  it.each(clients)("%s: an unreachable server fails with the HTTP client's message", async (_name, call) => {
    const closed = await closedPort();
    const url = `http://127.0.0.1:${closed}`;
    const expected = await fetch(url, { method: "POST" }).then(
      () => "reached",
      (error: Error) => error.message,
    );
    await expect(call(key({ baseUrl: url }), "s", conversation)).rejects.toThrow(expected);
  });

  it.each(clients)("%s: a base URL that would not reach a provider is refused before sending", async (_name, call) => {
    for (const [baseUrl, message] of [
      ["", NO_BASE_URL],
      ["  ", NO_BASE_URL],
      ["v1", BASE_URL_NOT_HTTP],
      ["api.example.com/v1", BASE_URL_NOT_HTTP],
      ["/v1", BASE_URL_NOT_HTTP],
      ["file:///etc", BASE_URL_NOT_HTTP],
    ]) {
      await expect(call(key({ baseUrl }), "s", conversation), baseUrl).rejects.toThrow(new Error(message));
    }
    expect(providers.requests).toHaveLength(0);
  });

  it.each([
    ["Gemini, whose request URL carries the key", callGemini, "", "AIzaSy-secret+key"],
    [
      "a header value the HTTP client refuses",
      callOpenAiCompatible,
      "http://127.0.0.1:9",
      "sk-secret\nvalue",
    ],
    ["the Anthropic key header", callAnthropic, "http://127.0.0.1:9", "sk-secret\nvalue"],
  ])("never shows the key in the HTTP client's message: %s", async (_name, call, baseUrl, secret) => {
    const failure = await call(key({ baseUrl, key: secret }), "s", conversation).catch(
      (error: Error) => error,
    );
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).not.toContain("secret");
  });
});

describe("hiding the key in failure texts", () => {
  const long = "sk-Abc/+=\u00e9-0123";
  it.each([
    ["a text without the key, unchanged", "Invalid model: sk-other", long, "Invalid model: sk-other"],
    ["the raw key, wherever it stands", `bad key ${long}; retry with ${long}.`, long, "bad key sk-A\u20260123; retry with sk-A\u20260123."],
    [
      "the key encoded as a URI component",
      `GET /m?key=${encodeURIComponent(long)} failed`,
      long,
      "GET /m?key=sk-A\u20260123 failed",
    ],
    [
      "the encoded key with lower-case hex digits",
      "key=sk-Abc%2f%2b%3d%c3%a9-0123 refused",
      long,
      "key=sk-A\u20260123 refused",
    ],
    [
      "the key with only some characters escaped, as a URL parser leaves it",
      "key=sk-Abc/+%3D%C3%A9-0123",
      long,
      "key=sk-A\u20260123",
    ],
    ["a key of exactly eight characters", "key abcdefgh is wrong", "abcdefgh", "key \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 is wrong"],
    ["a short key found in the text: nothing of the text", "Invalid request", "eq", ""],
    ["a short key found encoded", "key=a%2Fb", "a/b", ""],
    ["a short key not found: the text unchanged", "Invalid model", "zzz", "Invalid model"],
    ["no key at all", "Unauthorized", "", "Unauthorized"],
  ])("%s", (_name, message, secret, shown) => {
    expect(hideSecrets(message, [secret])).toBe(shown);
  });

  it.each(clients)("%s: a provider message that repeats the key shows it masked", async (_name, call) => {
    providers.script({ status: 401, message: `Incorrect API key provided: ${long}` });
    await expect(call(key({ key: long }), "s", conversation)).rejects.toThrow(
      /^Incorrect API key provided: sk-A\u20260123$/,
    );
  });

  it("Gemini: a block reason that repeats the key shows it masked", async () => {
    providers.script({ body: JSON.stringify({ promptFeedback: { blockReason: `KEY_${long}` } }) });
    await expect(callGemini(key({ key: long }), "s", conversation)).rejects.toThrow(
      /^The provider declined to answer \(KEY_sk-A\u20260123\)\.$/,
    );
  });

  it.each(clients)("%s: a provider message that holds a short key is not shown at all", async (_name, call) => {
    providers.script({ status: 401, message: "Invalid key: key-1" });
    await expect(call(key({ key: "key-1" }), "s", conversation)).rejects.toThrow(/^$/);
  });
});

describe("stopping", () => {
  it.each(clients)("%s: aborting a request that never answers fails with the stop text", async (_name, call) => {
    providers.script({ hang: true });
    const controller = new AbortController();
    const pending = call(key(), "s", conversation, controller.signal);
    await until(() => providers.requests.length === 1);
    controller.abort();
    await expect(pending).rejects.toThrow(new Error(REQUEST_STOPPED));
    // The connection itself is closed, not left to run on.
    await until(() => providers.requests[0].aborted === true);
  });

  it("fails at once, with the stop text, for a signal already aborted", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(callOpenAiCompatible(key(), "s", conversation, controller.signal)).rejects.toThrow(
      new Error(REQUEST_STOPPED),
    );
  });
});

describe("a whole reply's size", () => {
  const MIB = 1024 * 1024;
  const TOO_LARGE = "The reply was larger than 32 MiB and was not read.";

  /**
   * A server answering every request with `chunks` pieces of 1 MiB of JSON-looking text, the
   * next one only once the last was taken, or with a content-length it never fills.
   */
  async function largeReplies({ chunks = 40, contentLength }: { chunks?: number; contentLength?: number } = {}) {
    const seen = { written: 0, closed: false };
    const piece = Buffer.alloc(MIB, "x");
    const server = createServer((req, res) => {
      req.resume();
      res.on("close", () => (seen.closed = true));
      const headers: Record<string, string | number> = { "content-type": "application/json" };
      if (contentLength !== undefined) headers["content-length"] = contentLength;
      res.writeHead(200, headers);
      const writeNext = () => {
        if (res.destroyed) return;
        if (seen.written === chunks) return void res.end();
        seen.written++;
        if (res.write(piece)) setImmediate(writeNext);
        else res.once("drain", writeNext);
      };
      res.write('{"content":"');
      if (contentLength === undefined) writeNext();
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const address = server.address();
    const port = typeof address === "object" && address ? address.port : 0;
    const close = () => {
      server.closeAllConnections();
      server.close();
    };
    return { seen, url: `http://127.0.0.1:${port}/v1`, close };
  }

  it.each(clients)("%s: fails past 32 MiB without reading the rest", async (_name, client) => {
    const server = await largeReplies();
    try {
      await expect(client(key({ baseUrl: server.url }), "s", conversation)).rejects.toThrow(new Error(TOO_LARGE));
      expect(server.seen.written).toBeLessThan(40);
    } finally {
      server.close();
    }
  });

  it("fails at once on a content-length past 32 MiB", async () => {
    const server = await largeReplies({ contentLength: 33 * MIB });
    try {
      await expect(callOpenAiCompatible(key({ baseUrl: server.url }), "s", conversation)).rejects.toThrow(
        new Error(TOO_LARGE),
      );
    } finally {
      server.close();
    }
  });

  it("still stops at once while a large reply arrives", async () => {
    const server = await largeReplies({ chunks: 1, contentLength: 30 * MIB });
    try {
      const controller = new AbortController();
      const pending = callAnthropic(key({ baseUrl: server.url }), "s", conversation, controller.signal);
      await new Promise((resolve) => setTimeout(resolve, 100));
      controller.abort();
      await expect(pending).rejects.toThrow(new Error(REQUEST_STOPPED));
    } finally {
      server.close();
    }
  });
});

describe("the base URL", () => {
  it.each([
    ["no trailing slash", "/api", "/api"],
    ["one trailing slash", "/api/", "/api"],
    ["two trailing slashes", "/api//", "/api/"],
    ["the root with one slash", "/", ""],
    ["the root with two slashes", "//", "/"],
  ])("with %s", async (_name, suffix, prefix) => {
    providers.setDefault("ok");
    const record = key({ baseUrl: `${providers.url}${suffix}`, key: "k" });
    await callAnthropic(record, "s", conversation);
    await callOpenAiCompatible(record, "s", conversation);
    await callGemini(record, "s", conversation);
    expect(providers.requests.map((request) => request.url)).toEqual([
      `${prefix}/messages`,
      `${prefix}/chat/completions`,
      `${prefix}/models/m-1:generateContent?key=k`,
    ]);
  });
});

describe("how a reply ended", () => {
  it.each(clients)("%s: a reply that ended of itself is whole", async (_name, call) => {
    providers.script("all of it");
    await expect(call(key(), "s", conversation)).resolves.toMatchObject({ text: "all of it", cutOff: false });
  });

  it.each(clients)("%s: a reply cut at the token cap says so and keeps its text", async (_name, call) => {
    providers.script({ text: "first half", cutOff: true }, { text: "", cutOff: true });
    await expect(call(key(), "s", conversation)).resolves.toMatchObject({ text: "first half", cutOff: true });
    await expect(call(key(), "s", conversation)).resolves.toMatchObject({ text: "", cutOff: true });
  });

  it.each<[string, ChatClient, string, string]>([
    ["Anthropic", callAnthropic, '{"content":[{"type":"text","text":"I won"}],"stop_reason":"refusal"}', "refusal"],
    ["OpenAI-compatible", callOpenAiCompatible, '{"choices":[{"message":{"content":""},"finish_reason":"content_filter"}]}', "content_filter"],
    ...["SAFETY", "RECITATION", "PROHIBITED_CONTENT", "BLOCKLIST", "SPII"].map(
      (reason) =>
        [
          "Gemini",
          callGemini,
          `{"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"${reason}"}]}`,
          reason,
        ] as [string, ChatClient, string, string],
    ),
    ["Gemini, a blocked prompt", callGemini, '{"promptFeedback":{"blockReason":"OTHER"}}', "OTHER"],
  ])("%s: a declined answer fails with the reason, not an empty reply", async (_name, call, body, reason) => {
    providers.script({ body });
    const failure = await call(key(), "s", conversation).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ProviderError);
    expect((failure as Error).message).toBe(`The provider declined to answer (${reason}).`);
  });

  it.each(clients)("%s: the stand-in's declined answer", async (_name, call) => {
    providers.script({ text: "", declined: true });
    await expect(call(key(), "s", conversation)).rejects.toThrow(/^The provider declined to answer \(\w+\)\.$/);
  });

  it.each([
    ["Anthropic", callAnthropic, { input: 1234, output: 567 }],
    ["OpenAI-compatible", callOpenAiCompatible, { input: 1234, output: 567, reasoning: 321 }],
    ["Gemini", callGemini, { input: 1234, output: 567, reasoning: 321 }],
  ])("%s: reads the usage the reply reports", async (_name, call, usage) => {
    providers.script({ text: "x", usage });
    await expect(call(key(), "s", conversation)).resolves.toEqual({ text: "x", cutOff: false, usage });
  });

  it.each([
    ["OpenAI-compatible without usage", callOpenAiCompatible, '{"choices":[{"message":{"content":"x"}}]}', undefined],
    ["Gemini without usage", callGemini, '{"candidates":[{"content":{"parts":[{"text":"x"}]}}]}', undefined],
    [
      "Gemini, all thinking: no output count",
      callGemini,
      '{"candidates":[{"content":{},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":9,"thoughtsTokenCount":1024}}',
      { input: 9, output: 0, reasoning: 1024 },
    ],
    [
      "Anthropic with counts that are not numbers",
      callAnthropic,
      '{"content":[],"usage":{"input_tokens":"9","output_tokens":1}}',
      undefined,
    ],
  ])("%s", async (_name, call, body, usage) => {
    providers.script({ body });
    expect((await call(key(), "s", conversation)).usage).toEqual(usage);
  });
});

describe("the token-cap member", () => {
  it("is max_completion_tokens when asked for, in the same place and otherwise the same bytes", async () => {
    providers.script("a", "b");
    await callOpenAiCompatible(key(), "Be brief.", conversation);
    await callOpenAiCompatible(key(), "Be brief.", conversation, undefined, { tokenCap: "max_completion_tokens" });
    const [plain, switched] = providers.requests.map((request) => request.body);
    expect(switched).toBe(plain.replace('"max_tokens":', '"max_completion_tokens":'));
    expect(switched.startsWith('{"model":"m-1","max_completion_tokens":1024,"messages":[')).toBe(true);
  });

  it.each([
    ["the stand-in's refusal for a GPT-5 model", { model: "gpt-5-mini" }, undefined],
    [
      "the code with a message that names the other member",
      {},
      '{"error":{"message":"Use max_completion_tokens.","type":"invalid_request_error","code":"unsupported_parameter"}}',
    ],
    [
      "a message saying that max_tokens is not supported, without the code",
      {},
      '{"error":{"message":"Unsupported parameter: \'max_tokens\' is not supported with this model."}}',
    ],
  ])("the refusal of max_tokens is told apart: %s", async (_name, overrides, body) => {
    if (body !== undefined) providers.script({ status: 400, body });
    const failure = await callOpenAiCompatible(key(overrides), "s", conversation).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(MaxTokensRefused);
    expect((failure as ProviderError).status).toBe(400);
  });

  it.each([
    [
      "another parameter refused",
      400,
      '{"error":{"message":"Unsupported parameter: \'temperature\'","param":"temperature","code":"unsupported_parameter"}}',
    ],
    ["max_tokens named with another status", 422, '{"error":{"message":"max_tokens too large","param":"max_tokens"}}'],
    [
      "max_tokens named for its value",
      400,
      '{"error":{"message":"max_tokens is too large: 199680. This model supports at most 128000 completion tokens.",' +
        '"type":"invalid_request_error","param":"max_tokens","code":"invalid_value"}}',
    ],
  ])("other failures are not the refusal: %s", async (_name, status, body) => {
    providers.script({ status, body });
    const failure = await callOpenAiCompatible(key(), "s", conversation).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ProviderError);
    expect(failure).not.toBeInstanceOf(MaxTokensRefused);
  });
});

describe("waits and hints", () => {
  it.each(clients)("%s: a 429 with retry-after in seconds names the wait", async (_name, call) => {
    providers.script({ status: 429, message: "Too many requests.", retryAfter: 2 });
    const failure = (await call(key(), "s", conversation).catch((error: unknown) => error)) as ProviderError;
    expect(failure).toBeInstanceOf(ProviderError);
    expect(failure.message).toBe("Too many requests. Try again in 2 s.");
    expect([failure.status, failure.retryAfterSeconds]).toEqual([429, 2]);
  });

  it.each([
    ["529 with seconds to round up", 529, { message: "Overloaded", retryAfter: "1.2" }, "Overloaded. Try again in 2 s.", 2],
    ["503, no message", 503, { retryAfter: "30" }, "API error (503). Try again in 30 s.", 30],
    ["429 with an HTTP date", 429, { message: "Slow down!", retryAfter: "Sun, 06 Dec 2026 10:00:45 GMT" }, "Slow down! Try again in 45 s.", 45],
    ["429 with a date gone by: no wait", 429, { message: "Slow down", retryAfter: "Sun, 06 Dec 2026 09:59:00 GMT" }, "Slow down", undefined],
    ["429 whose message names the wait", 429, { message: "Rate limit reached. Please try again in 5.289s. Visit x." }, "Rate limit reached. Please try again in 5.289s. Visit x. Try again in 6 s.", 6],
    ["429 whose message names minutes", 429, { message: "Limit: try again in 1m30.5s" }, "Limit: try again in 1m30.5s. Try again in 91 s.", 91],
    ["429 whose message names milliseconds", 429, { message: "Please try again in 20ms." }, "Please try again in 20ms. Try again in 1 s.", 1],
    ["429 without any wait", 429, { message: "Quota exceeded." }, "Quota exceeded.", undefined],
    ["500 with retry-after: not a wait worth naming", 500, { message: "Oops.", retryAfter: "5" }, "Oops.", undefined],
    ["a wait of thousands of seconds, grouped", 429, { message: "Daily limit.", retryAfter: "3600" }, "Daily limit. Try again in 3,600 s.", 3600],
  ])("%s", async (_name, status, item, message, seconds) => {
    const now = () => Date.parse("Sun, 06 Dec 2026 10:00:00 GMT");
    providers.script({ status, ...item });
    const failure = (await callOpenAiCompatible(key(), "s", conversation, undefined, { now }).catch(
      (error: unknown) => error,
    )) as ProviderError;
    expect(failure.message).toBe(message);
    expect(failure.retryAfterSeconds).toBe(seconds);
  });

  it("Gemini: reads the wait from RetryInfo in the body, before the message's own", async () => {
    providers.script({ status: 429, message: "Quota exceeded. Please retry in 45.837906927s.", retryDelay: "45.837906927s" });
    const failure = (await callGemini(key(), "s", conversation).catch((error: unknown) => error)) as ProviderError;
    expect(failure.message).toBe("Quota exceeded. Please retry in 45.837906927s. Try again in 46 s.");
    expect(failure.retryAfterSeconds).toBe(46);
  });

  it.each(clients)("%s: a retired model's 404 points to the key's model", async (_name, call) => {
    providers.script({ retired: true });
    const failure = (await call(key({ model: "old-model" }), "s", conversation).catch(
      (error: unknown) => error,
    )) as ProviderError;
    expect(failure.status).toBe(404);
    expect(failure.message).toMatch(/old-model.*\. Edit this key in Keys & Settings to pick another model\.$/);
  });

  it.each([
    ["Ollama's message naming the model", callOpenAiCompatible, '{"error":{"message":"model \'m-1\' not found, try pulling it first"}}', true],
    ["a 404 about something else", callOpenAiCompatible, '{"error":{"message":"Not found"}}', false],
    ["a 404 without an error object", callOpenAiCompatible, "{}", false],
    ["Anthropic's 404 for another reason", callAnthropic, '{"error":{"type":"invalid_request_error","message":"x"}}', false],
    ["Gemini's NOT_FOUND about another model", callGemini, '{"error":{"status":"NOT_FOUND","message":"models/other is not found"}}', false],
  ])("404: %s", async (_name, call, body, hinted) => {
    providers.script({ status: 404, body });
    const failure = (await call(key(), "s", conversation).catch((error: unknown) => error)) as Error;
    expect(failure.message.endsWith("Edit this key in Keys & Settings to pick another model.")).toBe(hinted);
  });

  it.each(clients)("%s: the key stays masked in a text with a wait added", async (_name, call) => {
    const secret = "sk-Abc/+=\u00e9-0123";
    providers.script({ status: 429, message: `Key ${secret} is limited.`, retryAfter: 3 });
    await expect(call(key({ key: secret }), "s", conversation)).rejects.toThrow(
      /^Key sk-A\u20260123 is limited\. Try again in 3 s\.$/,
    );
  });
});

describe("streamed replies", () => {
  const streaming = (overrides: Partial<ChatKey> = {}) => key({ streamReplies: true, ...overrides });
  const ANTHROPIC_BODY =
    '{"model":"m-1","max_tokens":1024,"system":"s","messages":[{"role":"user","content":"Hi"}]';
  const COMPLETIONS_BODY =
    '{"model":"m-1","max_tokens":1024,"messages":[{"role":"system","content":"s"},{"role":"user","content":"Hi"}]';
  const GEMINI_BODY =
    '{"systemInstruction":{"parts":[{"text":"s"}]},"contents":[{"role":"user","parts":[{"text":"Hi"}]}],' +
    '"generationConfig":{"maxOutputTokens":1024}';
  const hi: ProviderMessage[] = [{ role: "user", content: "Hi" }];

  it.each<[string, ChatClient, boolean, string, string]>([
    ["Anthropic", callAnthropic, false, "/v1/messages", `${ANTHROPIC_BODY},"stream":true}`],
    ["chat completions", callOpenAiCompatible, false, "/v1/chat/completions", `${COMPLETIONS_BODY},"stream":true}`],
    [
      "chat completions asking for usage",
      callOpenAiCompatible,
      true,
      "/v1/chat/completions",
      `${COMPLETIONS_BODY},"stream":true,"stream_options":{"include_usage":true}}`,
    ],
    [
      "Gemini",
      callGemini,
      false,
      "/v1/models/m-1:streamGenerateContent?alt=sse&key=sk-test-secret-1234",
      `${GEMINI_BODY}}`,
    ],
  ])("%s: asks for a stream and hands the text on as it arrives", async (_name, call, streamUsage, url, body) => {
    providers.script({ text: "Hello, streamed world", pieceLength: 5, usage: { input: 7, output: 3 } });
    const pieces: string[] = [];
    const reply = await call(streaming(), "s", hi, undefined, { streamUsage, onText: (piece) => pieces.push(piece) });
    expect([onlyRequest().url, onlyRequest().body]).toEqual([url, body]);
    expect(pieces).toEqual(["Hello", ", str", "eamed", " worl", "d"]);
    const usage = call === callOpenAiCompatible && !streamUsage ? undefined : { input: 7, output: 3 };
    expect(reply).toEqual(usage ? { text: "Hello, streamed world", cutOff: false, usage } : {
      text: "Hello, streamed world",
      cutOff: false,
    });
  });

  it.each<[string, ChatClient, string, string]>([
    ["Anthropic", callAnthropic, "/v1/messages", `${ANTHROPIC_BODY}}`],
    ["chat completions", callOpenAiCompatible, "/v1/chat/completions", `${COMPLETIONS_BODY}}`],
    ["Gemini", callGemini, "/v1/models/m-1:generateContent?key=sk-test-secret-1234", `${GEMINI_BODY}}`],
  ])("%s: a key without the choice sends today's exact bytes and takes the whole reply", async (_n, call, url, body) => {
    providers.script("Hello");
    const pieces: string[] = [];
    // Also when the caller listens for text and would take the usage chunk.
    const options = { streamUsage: true, onText: (piece: string) => pieces.push(piece) };
    await expect(textOf(call(key({ streamReplies: undefined }), "s", hi, undefined, options))).resolves.toBe("Hello");
    expect([onlyRequest().url, onlyRequest().body]).toEqual([url, body]);
    expect(pieces).toEqual([]);
  });

  it.each(clients)("%s: a whole JSON answer to a streaming request is read as today", async (_name, call) => {
    providers.script({ text: "all at once", whole: true, cutOff: true });
    const pieces: string[] = [];
    const reply = await call(streaming(), "s", hi, undefined, { onText: (piece) => pieces.push(piece) });
    expect(reply).toMatchObject({ text: "all at once", cutOff: true });
    expect(pieces).toEqual([]);
  });

  it.each(clients)("%s: an error status is read as today's error, HTML pages too", async (_name, call, fallback) => {
    providers.script({ status: 429, message: "slow down", retryAfter: 2 }, { status: 502, html: true });
    await expect(call(streaming(), "s", hi)).rejects.toThrow(/^slow down\. Try again in 2 s\.$/);
    const page = call(streaming(), "s", hi);
    await expect(page).rejects.toBeInstanceOf(Error);
    await expect(page).rejects.not.toThrow(`${fallback} (502)`);
  });

  it.each(clients)("%s: an error event fails with its message, the key masked", async (_name, call) => {
    providers.script({ text: "partial", streamError: "Overloaded for sk-test-secret-1234" });
    const pieces: string[] = [];
    const failure = await call(streaming(), "s", hi, undefined, { onText: (piece) => pieces.push(piece) }).catch(
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(ProviderError);
    expect((failure as Error).message).toBe("Overloaded for sk-t\u20261234");
    expect(pieces.join("")).toBe("partial");
  });

  it.each(clients)("%s: a stream that ends too soon fails, keeping what was handed on", async (_name, call) => {
    providers.script({ text: "0123456789abcdef".repeat(2), pieceLength: 4, cutAfter: 4, cutMidEvent: true });
    const pieces: string[] = [];
    await expect(call(streaming(), "s", hi, undefined, { onText: (piece) => pieces.push(piece) })).rejects.toThrow(
      STREAM_CUT_SHORT,
    );
    expect(pieces.join("")).not.toBe("");
  });

  it.each(clients)("%s: Stop ends the read at once with the stop text", async (_name, call) => {
    providers.script({ text: "first words, then the rest", pieceLength: 6, holdLast: true });
    const controller = new AbortController();
    const pieces: string[] = [];
    const pending = call(streaming(), "s", hi, controller.signal, { onText: (piece) => pieces.push(piece) });
    await until(() => pieces.length > 0);
    controller.abort();
    await expect(pending).rejects.toThrow(new Error(REQUEST_STOPPED));
    await until(() => providers.requests[0].aborted === true);
  });
});

async function until(condition: () => boolean): Promise<void> {
  for (let tries = 0; !condition(); tries++) {
    if (tries > 300) throw new Error("timed out waiting");
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

function jsonReaderMessage(text: string): string {
  try {
    JSON.parse(text);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error("expected text that is not JSON");
}

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** A port on 127.0.0.1 that nothing listens on any more. */
async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return typeof address === "object" && address ? address.port : 0;
}
