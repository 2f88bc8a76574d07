// Run: node --test tools/providers/
// What the stand-in does with tools over real HTTP: the replies that ask for calls, the checks of
// what a tool turn must send back, the refusal of tools, the Responses API, and the record of the
// results it was sent. The UI's clients read these replies in desktop/src/providers.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startProviders } from "./server.mjs";
import { toolResults } from "./toolScripts.mjs";

let providers;
before(async () => {
  providers = await startProviders();
});
after(() => providers.close());
beforeEach(() => providers.reset());

const TOOLS = [{ name: "read_file" }];

/** A first request of a tool turn in each format, as the app sends it (only what matters here). */
const formats = {
  anthropic: { path: "/v1/messages", body: { model: "m", messages: [{ role: "user", content: "hi" }], tools: TOOLS } },
  gemini: {
    path: "/v1beta/models/g:generateContent?key=k",
    streamPath: "/v1beta/models/g:streamGenerateContent?alt=sse&key=k",
    body: { contents: [{ role: "user", parts: [{ text: "hi" }] }], tools: [{ functionDeclarations: TOOLS }] },
  },
  openai: { path: "/v1/chat/completions", body: { model: "m", messages: [{ role: "user", content: "hi" }], tools: TOOLS } },
  responses: { path: "/v1/responses", body: { model: "m", input: [{ role: "user", content: "hi" }], tools: TOOLS } },
};

function post(format, body = formats[format].body, { stream = false } = {}) {
  const { path, streamPath } = formats[format];
  const sent = stream && format !== "gemini" ? { ...body, stream: true } : body;
  return fetch(`${providers.url}${stream && streamPath ? streamPath : path}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(sent),
  });
}

/** The calls a whole reply asks for, as [name, input], and what the next request sends back. */
function readWhole(format, reply) {
  if (format === "anthropic") {
    return {
      calls: reply.content.filter((block) => block.type === "tool_use").map((block) => [block.name, block.input, block.id]),
      again: (results) => [
        { role: "assistant", content: reply.content },
        { role: "user", content: results.map(([id, text]) => ({ type: "tool_result", tool_use_id: id, content: text })) },
      ],
    };
  }
  if (format === "gemini") {
    const parts = reply.candidates[0].content.parts;
    return {
      calls: parts.filter((part) => part.functionCall).map((part) => [part.functionCall.name, part.functionCall.args, part.functionCall.name]),
      again: (results) => [
        { role: "model", parts },
        { role: "user", parts: results.map(([name, text]) => ({ functionResponse: { name, response: { result: text } } })) },
      ],
    };
  }
  if (format === "openai") {
    const message = reply.choices[0].message;
    return {
      calls: (message.tool_calls ?? []).map((call) => [call.function.name, JSON.parse(call.function.arguments), call.id]),
      again: (results) => [
        { role: "assistant", content: message.content, tool_calls: message.tool_calls },
        ...results.map(([id, text]) => ({ role: "tool", tool_call_id: id, content: text })),
      ],
    };
  }
  return {
    calls: reply.output.filter((item) => item.type === "function_call").map((item) => [item.name, JSON.parse(item.arguments), item.call_id]),
    again: (results) => [...reply.output, ...results.map(([id, text]) => ({ type: "function_call_output", call_id: id, output: text }))],
  };
}

/** The request after `first`, carrying `turn` (what readWhole's `again` gave). */
function nextBody(format, turn) {
  const body = formats[format].body;
  if (format === "gemini") return { ...body, contents: [...body.contents, ...turn] };
  if (format === "responses") return { ...body, input: [...body.input, ...turn] };
  return { ...body, messages: [...body.messages, ...turn] };
}

describe("replies that ask for tools", () => {
  for (const format of Object.keys(formats)) {
    it(`${format}: asks for the scripted calls, takes them back as sent, and records the results`, async () => {
      providers.script({ text: "Looking.", calls: [{ name: "list_files", input: { path: "src" } }, { name: "read_file", input: { path: "a" } }], thinking: true }, "Done.");
      const first = await post(format);
      assert.equal(first.status, 200);
      const { calls, again } = readWhole(format, await first.json());
      assert.deepEqual(
        calls.map(([name, input]) => [name, input]),
        [
          ["list_files", { path: "src" }],
          ["read_file", { path: "a" }],
        ],
      );
      const results = calls.map(([, , id], index) => [id, `result ${index}`]);
      const second = await post(format, nextBody(format, again(results)));
      assert.equal(second.status, 200, await second.clone().text());
      const recorded = await (await fetch(`${providers.url}/__test__/tool-results`)).json();
      assert.deepEqual(
        recorded.map((sent) => sent.map((result) => result.content)),
        [[], ["result 0", "result 1"]],
      );
      assert.deepEqual(recorded[1], toolResults(format, JSON.parse(providers.requests[1].body)));
    });
  }
});

describe("a tool turn that drops what it must send back", () => {
  const dropped = {
    anthropic: (reply) => [
      { role: "assistant", content: reply.content.filter((block) => block.type !== "thinking") },
      { role: "user", content: [{ type: "tool_result", tool_use_id: reply.content.at(-1).id, content: "x" }] },
    ],
    gemini: (reply) => [
      { role: "model", parts: reply.candidates[0].content.parts.map(({ functionCall }) => ({ functionCall })) },
      { role: "user", parts: [{ functionResponse: { name: "read_file", response: { result: "x" } } }] },
    ],
    openai: (reply) => [
      reply.choices[0].message,
      { role: "tool", tool_call_id: reply.choices[0].message.tool_calls[0].id, content: "x" },
    ],
    responses: (reply) => [
      ...reply.output.filter((item) => item.type !== "reasoning"),
      { type: "function_call_output", call_id: reply.output.at(-1).call_id, output: "x" },
    ],
  };
  const refusedWith = {
    anthropic: [400, /Expected `thinking` or `redacted_thinking`, but found `tool_use`/],
    gemini: [400, /missing a thought_signature/],
    // The server's own reasoning member sent back.
    openai: [400, /Extra inputs are not permitted/],
    responses: [400, /without its required 'reasoning' item/],
  };
  for (const format of Object.keys(formats)) {
    it(`${format}: is refused as the provider refuses it, without taking a scripted item`, async () => {
      providers.script({ calls: [{ name: "read_file", input: { path: "a" } }], thinking: true }, "kept");
      const reply = await (await post(format)).json();
      const refused = await post(format, nextBody(format, dropped[format](reply)));
      const [status, words] = refusedWith[format];
      assert.equal(refused.status, status);
      assert.match(JSON.stringify(await refused.json()), words);
      // The item is still there for a request that sends it all back.
      const { calls, again } = readWhole(format, reply);
      const fine = await post(format, nextBody(format, again([[calls[0][2], "x"]])));
      assert.equal(fine.status, 200);
      assert.match(await fine.text(), /kept/);
    });
  }

  it("responses: refuses a reasoning item without its encrypted content", async () => {
    const refused = await post("responses", nextBody("responses", [{ id: "rs_1", type: "reasoning", summary: [] }]));
    assert.equal(refused.status, 404);
    assert.match((await refused.json()).error.message, /Items are not persisted when `store` is set to false/);
  });

  it("openai: refuses a tool message that answers no call", async () => {
    const refused = await post("openai", nextBody("openai", [{ role: "tool", tool_call_id: "nobody", content: "x" }]));
    assert.equal(refused.status, 400);
    assert.match((await refused.json()).error.message, /must be a response to a preceeding message with 'tool_calls'/);
  });
});

describe("a refusal of tools", () => {
  const refusals = {
    anthropic: /does not support tools/,
    gemini: /Function calling is not enabled for models\/g/,
    openai: /^m does not support tools$/,
    responses: /Tools are not supported/,
  };
  for (const format of Object.keys(formats)) {
    it(`${format}: refuses a request with tools, and the next one without them gets the next item`, async () => {
      providers.script({ refuseTools: true }, "plain");
      const refused = await post(format);
      assert.equal(refused.status, 400);
      const body = await refused.json();
      assert.match(body.error.message, refusals[format]);
      const { tools: _dropped, ...withoutTools } = formats[format].body;
      const plain = await post(format, withoutTools);
      assert.match(await plain.text(), /plain/);
    });
  }

  it("answers a request without tools as a plain reply", async () => {
    providers.script({ refuseTools: true });
    const { tools: _dropped, ...withoutTools } = formats.openai.body;
    const reply = await (await post("openai", withoutTools)).json();
    assert.equal(reply.choices[0].message.content, "");
  });
});

describe("the Responses API", () => {
  const cases = [
    ["a text", "Hello", (reply) => [reply.status, reply.output.at(-1).content[0].text], ["completed", "Hello"]],
    [
      "a reply cut at the cap",
      { text: "Hel", cutOff: true },
      (reply) => [reply.status, reply.incomplete_details.reason],
      ["incomplete", "max_output_tokens"],
    ],
    ["a declined answer", { declined: true }, (reply) => reply.output.at(-1).content[0].type, "refusal"],
    [
      "usage",
      { text: "x", usage: { input: 7, output: 3, reasoning: 2 } },
      (reply) => [reply.usage.input_tokens, reply.usage.output_tokens, reply.usage.output_tokens_details.reasoning_tokens],
      [7, 3, 2],
    ],
    ["an echo of the last user input", null, (reply) => reply.output.at(-1).content[0].text, "Echo: hi"],
  ];
  for (const [name, item, read, expected] of cases) {
    it(`answers ${name}`, async () => {
      if (item !== null) providers.script(item);
      assert.deepEqual(read(await (await post("responses")).json()), expected);
    });
  }

  it("answers errors in OpenAI's shape", async () => {
    providers.script({ status: 429, message: "Please try again in 2s." }, { retired: true });
    const limited = await post("responses");
    assert.equal(limited.status, 429);
    assert.equal((await limited.json()).error.message, "Please try again in 2s.");
    const gone = await post("responses");
    assert.equal((await gone.json()).error.code, "model_not_found");
  });

  it("streams a reply as its named events, the whole response last", async () => {
    providers.script({ text: "Hello there", calls: [{ name: "read_file", input: { path: "a" } }], pieceLength: 4 });
    const text = await (await post("responses", formats.responses.body, { stream: true })).text();
    const events = text.split("\n\n").filter(Boolean).map((block) => {
      const [, type] = /^event: (.*)$/m.exec(block);
      return [type, JSON.parse(/^data: (.*)$/m.exec(block)[1])];
    });
    assert.deepEqual(
      events.filter(([type]) => type === "response.output_text.delta").map(([, data]) => data.delta),
      ["Hell", "o th", "ere"],
    );
    const done = events.filter(([type]) => type === "response.output_item.done").map(([, data]) => data.item.type);
    assert.deepEqual(done, ["reasoning", "message", "function_call"]);
    const [lastType, last] = events.at(-1);
    assert.equal(lastType, "response.completed");
    assert.deepEqual(last.response.output.map((item) => item.type), done);
    assert.ok(events.every(([type, data]) => data.type === type));
  });
});
