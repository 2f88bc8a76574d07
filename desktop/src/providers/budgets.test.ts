// Today's thinking models within the key's output-token cap, and conversations longer than the
// model reads, through the three clients and the provider stand-in on 127.0.0.1.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import type { ProviderMessage } from "./catalog";
import { callAnthropic, callGemini, callOpenAiCompatible, type ChatClient, type ChatKey } from "./clients";
import { ContextTooLong } from "./contextOverflow";
import { ProviderError } from "./errors";

let providers: Providers;
beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());
beforeEach(() => providers.reset());

const conversation: ProviderMessage[] = [{ role: "user", content: "rewrite it" }];

function key(overrides: Partial<ChatKey> = {}): ChatKey {
  return { key: "sk-test-budget-1234", baseUrl: `${providers.url}/v1`, model: "m-think", maxTokens: 16, ...overrides };
}

const clients: [string, ChatClient][] = [
  ["Anthropic", callAnthropic],
  ["OpenAI-compatible", callOpenAiCompatible],
  ["Gemini", callGemini],
];
const whole = clients.map(([name, client]) => [`${name}, whole`, client, false] as const);
const streamed = clients.map(([name, client]) => [`${name}, streamed`, client, true] as const);

describe("a thinking model's reply within the cap", () => {
  // Ten tokens of thinking, then thirteen of answer, one a character.
  const item = { text: "Hello, world!", thinkingTokens: 10 };

  it.each([...whole, ...streamed])("%s: gives only the answer, whole when the cap holds both", async (_name, client, stream) => {
    providers.script(item);
    const pieces: string[] = [];
    const reply = await client(key({ maxTokens: 100, streamReplies: stream || undefined }), "s", conversation, undefined, {
      onText: (piece) => pieces.push(piece),
    });
    expect(reply).toMatchObject({ text: "Hello, world!", cutOff: false });
    expect(pieces.join("")).toBe(stream ? "Hello, world!" : "");
  });

  it.each([...whole, ...streamed])("%s: ends at the cap with what was answered after the thinking", async (_name, client, stream) => {
    providers.script(item);
    const reply = await client(key({ maxTokens: 16, streamReplies: stream || undefined }), "s", conversation);
    expect(reply).toMatchObject({ text: "Hello,", cutOff: true });
  });

  it.each([...whole, ...streamed])("%s: ends empty when the thinking took the whole cap", async (_name, client, stream) => {
    providers.script(item);
    const reply = await client(key({ maxTokens: 10, streamReplies: stream || undefined }), "s", conversation);
    expect(reply).toMatchObject({ text: "", cutOff: true });
  });

  it.each([
    ["Anthropic", callAnthropic, { input: 1, output: 10 }],
    ["OpenAI-compatible", callOpenAiCompatible, { input: 1, output: 10, reasoning: 10 }],
    ["Gemini", callGemini, { input: 1, output: 0, reasoning: 10 }],
  ] as const)("%s: counts the thinking as the provider does", async (_name, client, usage) => {
    providers.script(item);
    expect((await client(key({ maxTokens: 10 }), "s", conversation)).usage).toEqual(usage);
  });
});

describe("a conversation longer than the model reads", () => {
  const START_NEW = "Start a new chat, or send fewer attached files.";
  const LOWER = "Lower Max tokens for this key, or start a new chat.";

  it.each([
    ["Anthropic, prompt too long", callAnthropic, { input: 213456, limit: 200000 }, "(213,456 of 200,000 tokens)", false],
    ["Anthropic, input plus Max tokens", callAnthropic, { input: 190000, limit: 200000 }, "(206,384 of 200,000 tokens)", true],
    ["OpenAI, messages too long", callOpenAiCompatible, { input: 130000, limit: 128000 }, "(130,000 of 128,000 tokens)", false],
    ["OpenAI, messages plus completion", callOpenAiCompatible, { input: 120000, limit: 128000 }, "(136,384 of 128,000 tokens)", true],
    ["Gemini", callGemini, { input: 1200000, limit: 1048576 }, "(1,200,000 of 1,048,576 tokens)", false],
    ["Ollama", callOpenAiCompatible, { input: 42947, limit: 8192, server: "ollama" as const }, "(42,947 of 8,192 tokens)", false],
  ])("%s: one text with the counts the provider gave", async (_name, client, overflow, sizes, lowerMaxTokens) => {
    providers.script({ overflow });
    const failure = await client(key({ maxTokens: 16384 }), "s", conversation).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ContextTooLong);
    expect((failure as ContextTooLong).message).toBe(
      `This conversation is longer than m-think can read ${sizes}. ${lowerMaxTokens ? LOWER : START_NEW}`,
    );
    expect((failure as ContextTooLong).lowerMaxTokens).toBe(lowerMaxTokens);
    expect((failure as ContextTooLong).status).toBe(400);
  });

  it.each([
    [
      "OpenAI's code without counts",
      '{"error":{"message":"Your input exceeds the context window of this model.","type":"invalid_request_error","code":"context_length_exceeded"}}',
      `This conversation is longer than m-think can read. ${START_NEW}`,
    ],
    [
      "Ollama's error handed on as a proxy's text",
      JSON.stringify({
        error: {
          message: '{"error":{"code":400,"message":"request (26528 tokens) exceeds the available context size (16384 tokens), try increasing it","type":"exceed_context_size_error"}}',
          type: "invalid_request_error",
          code: null,
        },
      }),
      `This conversation is longer than m-think can read (26,528 of 16,384 tokens). ${START_NEW}`,
    ],
    ["any other 400, in the provider's words", '{"error":{"message":"Invalid value for temperature."}}', "Invalid value for temperature."],
  ])("chat completions, %s", async (_name, body, text) => {
    providers.script({ status: 400, body });
    const failure = (await callOpenAiCompatible(key(), "s", conversation).catch((error: unknown) => error)) as Error;
    expect(failure).toBeInstanceOf(ProviderError);
    expect(failure.message).toBe(text);
  });

  it("is answered whole to a key that streams", async () => {
    providers.script({ overflow: { input: 9, limit: 8 } });
    const failure = await callAnthropic(key({ streamReplies: true }), "s", conversation).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ContextTooLong);
  });
});
