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
    await expect(callAnthropic(key(), "Be brief.", messages)).resolves.toBe("Hello");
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
    await expect(callAnthropic(key(), "s", conversation)).resolves.toBe(reply);
  });

  it("reads a reply without a text part as the empty text", async () => {
    providers.script({ noText: true });
    await expect(callAnthropic(key(), "s", conversation)).resolves.toBe("");
  });
});

describe("the chat completions format", () => {
  it("sends the system prompt first and a bearer key", async () => {
    providers.script("Hello");
    await expect(callOpenAiCompatible(key(), "Be brief.", conversation)).resolves.toBe("Hello");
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
    await expect(callOpenAiCompatible(key(), "s", conversation)).resolves.toBe("");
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
    await expect(callGemini(record, "Be brief.", conversation)).resolves.toBe("Hello");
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
    ["no candidates", '{"promptFeedback":{"blockReason":"SAFETY"}}', ""],
  ])("answers with %s", async (_name, body, reply) => {
    providers.script({ body });
    await expect(callGemini(key(), "s", conversation)).resolves.toBe(reply);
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
