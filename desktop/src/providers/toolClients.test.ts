import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers, type ScriptItem } from "../../../tools/providers/server.mjs";
import { REQUEST_STOPPED, type ChatKey } from "./clients";
import { ProviderError } from "./errors";
import { STREAM_CUT_SHORT } from "./streamFormats";
import { TOOL_CLIENTS, toolFormatOf, type ToolClient } from "./toolClients";
import type { ToolDeclaration, ToolMessage, ToolReply, ToolRound, ToolWireFormat } from "./toolFormats";
import { ToolsRefused } from "./toolRefusals";

let providers: Providers;
beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());
beforeEach(() => providers.reset());

const SCHEMA = { type: "object", properties: { path: { type: "string" } }, required: ["path"] };
const TOOLS: ToolDeclaration[] = [{ name: "read_file", description: "Read.", parameters: SCHEMA }];

function key(url: string, overrides: Partial<ChatKey> = {}): ChatKey {
  return { key: "sk-test-secret-1234", baseUrl: `${url}/v1`, model: "m-1", maxTokens: 1024, ...overrides };
}

const formats: ToolWireFormat[] = ["anthropic", "gemini", "chat", "responses"];
const client = (format: ToolWireFormat): ToolClient => TOOL_CLIENTS[format];

const hi: ToolMessage[] = [{ role: "user", content: "Hi" }];

describe("the first request of a tool turn", () => {
  const expected: Record<ToolWireFormat, [string, unknown]> = {
    anthropic: [
      "/v1/messages",
      {
        model: "m-1",
        max_tokens: 1024,
        system: "Be brief.",
        messages: [{ role: "user", content: "Hi" }],
        tools: [{ name: "read_file", description: "Read.", input_schema: SCHEMA }],
      },
    ],
    gemini: [
      "/v1/models/m-1:generateContent?key=sk-test-secret-1234",
      {
        systemInstruction: { parts: [{ text: "Be brief." }] },
        contents: [{ role: "user", parts: [{ text: "Hi" }] }],
        tools: [{ functionDeclarations: [{ name: "read_file", description: "Read.", parameters: SCHEMA }] }],
        generationConfig: { maxOutputTokens: 1024 },
      },
    ],
    chat: [
      "/v1/chat/completions",
      {
        model: "m-1",
        max_tokens: 1024,
        messages: [
          { role: "system", content: "Be brief." },
          { role: "user", content: "Hi" },
        ],
        tools: [{ type: "function", function: { name: "read_file", description: "Read.", parameters: SCHEMA } }],
      },
    ],
    responses: [
      "/v1/responses",
      {
        model: "m-1",
        instructions: "Be brief.",
        input: [{ role: "user", content: "Hi" }],
        tools: [{ type: "function", name: "read_file", description: "Read.", parameters: SCHEMA }],
        max_output_tokens: 1024,
        store: false,
        include: ["reasoning.encrypted_content"],
      },
    ],
  };

  it.each(formats)("%s: declares the tools in the format's members and order", async (format) => {
    providers.script("Hello");
    const reply = await client(format)(key(providers.url), "Be brief.", hi, TOOLS);
    expect([reply.text, reply.calls]).toEqual(["Hello", []]);
    const [path, body] = expected[format];
    expect(providers.requests.map((request) => [request.url, request.body])).toEqual([[path, JSON.stringify(body)]]);
  });

  it.each(formats)("%s: streamed, asks for the stream as the format does", async (format) => {
    providers.script("Hello");
    const pieces: string[] = [];
    const reply = await client(format)(key(providers.url, { streamReplies: true }), "s", hi, TOOLS, undefined, {
      onText: (piece) => pieces.push(piece),
    });
    expect([reply.text, pieces.join("")]).toEqual(["Hello", "Hello"]);
    const [request] = providers.requests;
    if (format === "gemini") expect(request.url).toMatch(/:streamGenerateContent\?alt=sse&key=/);
    else expect(JSON.parse(request.body).stream).toBe(true);
  });

  it("chooses the format by provider: OpenAI's own API through Responses, other compatible servers through chat completions", () => {
    expect(["anthropic", "gemini", "openai", "groq", "ollama", "custom", "other"].map(toolFormatOf)).toEqual([
      "anthropic",
      "gemini",
      "responses",
      "chat",
      "chat",
      "chat",
      "chat",
    ]);
  });
});

/** The results the turn answers each round with: the first read works, the second fails. */
const ANSWERS: [string, boolean][] = [
  ["A", false],
  ["File not found", true],
];

/** Runs a turn of two rounds and a final answer; gives the replies and the last request's body. */
async function twoRounds(format: ToolWireFormat, stream: boolean) {
  // A stand-in of its own, so the ids and signatures it issues are the same in every run.
  const own = await startProviders();
  try {
    own.script(
      { text: "Looking.", calls: [{ name: "read_file", input: { path: "a.txt" } }], thinking: true },
      { calls: [{ name: "read_file", input: { path: "b.txt" } }], thinking: true },
      "Done.",
    );
    const record = key(own.url, stream ? { streamReplies: true } : {});
    const rounds: ToolRound[] = [];
    const replies: ToolReply[] = [];
    for (;;) {
      const messages: ToolMessage[] = [...hi, ...(rounds.length > 0 ? [{ role: "assistant" as const, content: "", rounds }] : [])];
      const reply = await client(format)(record, "s", messages, TOOLS);
      replies.push(reply);
      if (reply.calls.length === 0) break;
      const [content, isError] = ANSWERS[rounds.length];
      rounds.push({
        format,
        echo: reply.echo,
        text: reply.text,
        calls: reply.calls,
        results: reply.calls.map((call) => ({ callId: call.id || call.name, name: call.name, content, isError })),
      });
    }
    return { replies, bodies: own.requests.map((request) => request.body) };
  } finally {
    await own.close();
  }
}

describe("a turn of two rounds", () => {
  const thought = (n: number) => ({ type: "thinking", thinking: `Reading the project first (${n}).`, signature: `stand-in-signature-${n}` });
  const reasoning = (n: number) => ({ id: `rs_stand_in_${n}`, type: "reasoning", summary: [], encrypted_content: `gAAAA-stand-in-${n}` });
  const functionCall = (n: number, path: string) => ({
    id: `fc_stand_in_${n}_0`,
    type: "function_call",
    status: "completed",
    arguments: JSON.stringify({ path }),
    call_id: `call_stand_in_${n}_0`,
    name: "read_file",
  });
  const chatCall = (n: number, path: string) => ({
    id: `call_stand_in_${n}_0`,
    type: "function",
    function: { name: "read_file", arguments: JSON.stringify({ path }) },
  });
  /** What the last request carries after the user's message: both rounds, as each format wants. */
  const history: Record<ToolWireFormat, [string, unknown[]]> = {
    anthropic: [
      "messages",
      [
        { role: "user", content: "Hi" },
        {
          role: "assistant",
          content: [
            thought(1),
            { type: "text", text: "Looking." },
            { type: "tool_use", id: "toolu_stand_in_1_0", name: "read_file", input: { path: "a.txt" } },
          ],
        },
        { role: "user", content: [{ type: "tool_result", tool_use_id: "toolu_stand_in_1_0", content: "A" }] },
        {
          role: "assistant",
          content: [thought(2), { type: "tool_use", id: "toolu_stand_in_2_0", name: "read_file", input: { path: "b.txt" } }],
        },
        {
          role: "user",
          content: [{ type: "tool_result", tool_use_id: "toolu_stand_in_2_0", content: "File not found", is_error: true }],
        },
      ],
    ],
    gemini: [
      "contents",
      [
        { role: "user", parts: [{ text: "Hi" }] },
        {
          role: "model",
          parts: [
            { text: "Looking." },
            { functionCall: { name: "read_file", args: { path: "a.txt" } }, thoughtSignature: "c3RhbmQtaW4tc2lnbmF0dXJl1" },
          ],
        },
        { role: "user", parts: [{ functionResponse: { name: "read_file", response: { result: "A" } } }] },
        {
          role: "model",
          parts: [{ functionCall: { name: "read_file", args: { path: "b.txt" } }, thoughtSignature: "c3RhbmQtaW4tc2lnbmF0dXJl2" }],
        },
        { role: "user", parts: [{ functionResponse: { name: "read_file", response: { error: "File not found" } } }] },
      ],
    ],
    chat: [
      "messages",
      [
        { role: "system", content: "s" },
        { role: "user", content: "Hi" },
        // The server's own reasoning member is not sent back.
        { role: "assistant", content: "Looking.", tool_calls: [chatCall(1, "a.txt")] },
        { role: "tool", tool_call_id: "call_stand_in_1_0", content: "A" },
        { role: "assistant", content: null, tool_calls: [chatCall(2, "b.txt")] },
        { role: "tool", tool_call_id: "call_stand_in_2_0", content: "File not found" },
      ],
    ],
    responses: [
      "input",
      [
        { role: "user", content: "Hi" },
        reasoning(1),
        {
          id: "msg_stand_in_1",
          type: "message",
          status: "completed",
          role: "assistant",
          content: [{ type: "output_text", annotations: [], logprobs: [], text: "Looking." }],
        },
        functionCall(1, "a.txt"),
        { type: "function_call_output", call_id: "call_stand_in_1_0", output: "A" },
        reasoning(2),
        functionCall(2, "b.txt"),
        { type: "function_call_output", call_id: "call_stand_in_2_0", output: "File not found" },
      ],
    ],
  };

  describe.each([
    ["whole", false],
    ["streamed", true],
  ])("%s", (_name, stream) => {
    it.each(formats)("%s: sends each reply back as received, with the results, and ends with the answer", async (format) => {
      const { replies, bodies } = await twoRounds(format, stream);
      expect(replies.map((reply) => [reply.text, reply.calls.map((call) => call.input)])).toEqual([
        ["Looking.", [{ path: "a.txt" }]],
        ["", [{ path: "b.txt" }]],
        ["Done.", []],
      ]);
      expect(bodies).toHaveLength(3);
      const [member, expected] = history[format];
      const last = JSON.parse(bodies[2]) as Record<string, unknown>;
      // Byte for byte: the members in their order, as sent.
      expect(JSON.stringify(last[member])).toBe(JSON.stringify(expected));
    });
  });
});

describe("how a reply ends", () => {
  const cases: [string, ScriptItem, (reply: ToolReply) => unknown, unknown][] = [
    ["at the cap", { text: "Hal", cutOff: true }, (reply) => [reply.text, reply.cutOff], ["Hal", true]],
    [
      "with its usage",
      { text: "x", usage: { input: 12, output: 3 } },
      (reply) => [reply.usage?.input, reply.usage?.output],
      [12, 3],
    ],
    [
      "with calls and no text",
      { calls: [{ name: "read_file", input: { path: "a" } }] },
      (reply) => [reply.text, reply.calls.map((call) => [call.name, call.input]), reply.cutOff],
      ["", [["read_file", { path: "a" }]], false],
    ],
  ];
  describe.each([
    ["whole", false],
    ["streamed", true],
  ])("%s", (_name, stream) => {
    for (const [name, item, read, expected] of cases) {
      it.each(formats)(`%s: ${name}`, async (format) => {
        providers.script(item);
        // Chat completions streams count only when asked to.
        const options = { streamUsage: true };
        const reply = await client(format)(key(providers.url, stream ? { streamReplies: true } : {}), "s", hi, TOOLS, undefined, options);
        expect(read(reply)).toEqual(expected);
      });
    }

    it.each(formats)("%s: declined, fails with the provider's reason", async (format) => {
      providers.script({ text: "", declined: true });
      await expect(client(format)(key(providers.url, stream ? { streamReplies: true } : {}), "s", hi, TOOLS)).rejects.toThrow(
        /^The provider declined to answer \(/,
      );
    });
  });

  it.each(formats)("%s: a stream cut before its end fails as cut short", async (format) => {
    providers.script({ text: "Hello there, this is long", cutAfter: 1 });
    await expect(client(format)(key(providers.url, { streamReplies: true }), "s", hi, TOOLS)).rejects.toThrow(STREAM_CUT_SHORT);
  });

  it.each(formats)("%s: a stop while waiting fails as stopped", async (format) => {
    providers.script({ hang: true });
    const stop = new AbortController();
    const sent = client(format)(key(providers.url), "s", hi, TOOLS, stop.signal);
    await expect.poll(() => providers.requests.length).toBe(1);
    stop.abort();
    await expect(sent).rejects.toThrow(REQUEST_STOPPED);
  });
});

describe("failures", () => {
  it.each(formats)("%s: a refusal of tools fails as ToolsRefused with the server's words", async (format) => {
    providers.script({ refuseTools: true });
    const failure = await client(format)(key(providers.url), "s", hi, TOOLS).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ToolsRefused);
    expect((failure as ToolsRefused).status).toBe(400);
  });

  it.each(formats)("%s: any other refusal stays the provider's error, the key hidden", async (format) => {
    providers.script({ status: 400, message: "bad request for sk-test-secret-1234" });
    const failure = await client(format)(key(providers.url), "s", hi, TOOLS).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ProviderError);
    expect(failure).not.toBeInstanceOf(ToolsRefused);
    expect((failure as Error).message).toBe("bad request for sk-t\u20261234");
  });

  it.each(formats)("%s: a conversation too long for the model is named as in every other turn", async (format) => {
    providers.script({ overflow: { input: 9000, limit: 8000 } });
    const failure = await client(format)(key(providers.url), "s", hi, TOOLS).catch((error: unknown) => error);
    expect((failure as Error).message).toMatch(/^This conversation is longer than m-1 can read/);
  });

  it.each(formats)("%s: a wait the provider names is kept", async (format) => {
    providers.script({ status: 429, message: "Slow down.", retryAfter: 7 });
    const failure = await client(format)(key(providers.url), "s", hi, TOOLS).catch((error: unknown) => error);
    expect((failure as ProviderError).retryAfterSeconds).toBe(7);
  });
});

describe("calls", () => {
  it("chat completions: calls that share index 0 in a stream are told apart by id (Ollama)", async () => {
    providers.script({
      calls: [
        { name: "read_file", input: { path: "a" } },
        { name: "read_file", input: { path: "b" } },
      ],
      indexZero: true,
    });
    const reply = await callOf("chat", { streamReplies: true });
    expect(reply.calls.map((call) => [call.id, call.input])).toEqual([
      [expect.stringMatching(/^call_stand_in_\d+_0$/), { path: "a" }],
      [expect.stringMatching(/^call_stand_in_\d+_1$/), { path: "b" }],
    ]);
  });

  it.each([
    ["chat completions", "chat" as const, { choices: [{ message: { tool_calls: [{ id: "c1", type: "function", function: { name: "read_file", arguments: "{path:" } }] }, finish_reason: "tool_calls" }] }],
    ["Responses", "responses" as const, { status: "completed", output: [{ type: "function_call", call_id: "c1", name: "read_file", arguments: "[1]" }] }],
  ])("%s: arguments that are not a JSON object are kept for the call to report", async (_name, format, body) => {
    providers.script({ body: JSON.stringify(body) });
    const [call] = (await callOf(format)).calls;
    expect(call).toMatchObject({ id: "c1", name: "read_file", input: {} });
    expect(call.inputError).toBeDefined();
  });

  it("Gemini: a call without an id is marked as ours to name, and its result goes back without one", async () => {
    providers.script({ calls: [{ name: "read_file", input: { path: "a" } }] });
    const reply = await callOf("gemini");
    expect(reply.calls).toEqual([{ id: "", name: "read_file", input: { path: "a" }, ownId: true }]);
  });

  it("a round from another format is written afresh from its text and calls", async () => {
    providers.script("ok");
    const round: ToolRound = {
      format: "anthropic",
      echo: [{ type: "thinking", thinking: "secret", signature: "x" }],
      text: "Looking.",
      calls: [{ id: "toolu_1", name: "read_file", input: { path: "a" } }],
      results: [{ callId: "toolu_1", name: "read_file", content: "A", isError: false }],
    };
    await client("chat")(key(providers.url), "s", [...hi, { role: "assistant", content: "Done.", rounds: [round] }, { role: "user", content: "And?" }], TOOLS);
    expect(JSON.parse(providers.requests[0].body).messages.slice(1)).toEqual([
      { role: "user", content: "Hi" },
      {
        role: "assistant",
        content: "Looking.",
        tool_calls: [{ id: "toolu_1", type: "function", function: { name: "read_file", arguments: '{"path":"a"}' } }],
      },
      { role: "tool", tool_call_id: "toolu_1", content: "A" },
      { role: "assistant", content: "Done." },
      { role: "user", content: "And?" },
    ]);
  });
});

function callOf(format: ToolWireFormat, overrides: Partial<ChatKey> = {}): Promise<ToolReply> {
  return client(format)(key(providers.url, overrides), "s", hi, TOOLS);
}
