// Run: node --test tools/providers/
// The stand-in's streams over real HTTP. The UI's reader reads them in
// desktop/src/providers/streamFormats.test.ts; here the events are looked at as text.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startProviders } from "./server.mjs";

let providers;
before(async () => {
  providers = await startProviders();
});
after(() => providers.close());
beforeEach(() => {
  providers.release();
  providers.reset();
});

const conversation = [{ role: "user", content: "hi" }];

/** A streaming request in each format, as the clients send it. */
const formats = {
  anthropic: {
    path: "/v1/messages",
    body: { model: "m", max_tokens: 10, system: "s", messages: conversation, stream: true },
  },
  openai: {
    path: "/v1/chat/completions",
    body: { model: "m", max_tokens: 10, messages: conversation, stream: true },
  },
  gemini: {
    path: "/v1beta/models/m:streamGenerateContent?alt=sse&key=k",
    body: { contents: [{ role: "user", parts: [{ text: "hi" }] }], generationConfig: { maxOutputTokens: 10 } },
  },
};

function post(format, { body = formats[format].body, signal } = {}) {
  return fetch(`${providers.url}${formats[format].path}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
    signal,
  });
}

/** The body's text with the time each read arrived. */
async function reads(response) {
  const decoder = new TextDecoder();
  const arrived = [];
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return arrived;
    arrived.push({ at: performance.now(), text: decoder.decode(value, { stream: true }) });
  }
}

/** Whole events as {event?, data}; the stand-in writes one data line per event. */
function eventsOf(text) {
  return text
    .split(/\r?\n\r?\n/)
    .filter((block) => block !== "")
    .map((block) => {
      const fields = Object.fromEntries(block.split(/\r?\n/).map((line) => [line.slice(0, line.indexOf(":")), line.slice(line.indexOf(":") + 2)]));
      return fields.event === undefined ? { data: fields.data } : { event: fields.event, data: fields.data };
    });
}

/** The answer's text as each format's events carry it. */
function textOf(format, events) {
  const pieces = events.map(({ event, data }) => {
    if (data === "[DONE]") return "";
    const body = JSON.parse(data);
    if (format === "anthropic") return event === "content_block_delta" ? body.delta.text : "";
    if (format === "openai") return body.choices?.[0]?.delta?.content ?? "";
    return (body.candidates?.[0]?.content?.parts ?? []).map((part) => part.text).join("");
  });
  return pieces.join("");
}

const sampleText = "Grüße 😀, here is a reply of a few pieces.";

describe("streamed replies", () => {
  for (const format of Object.keys(formats)) {
    it(`${format}: streams the reply's text as the format's events and records the request`, async () => {
      providers.script({ text: sampleText, pieceLength: 5 });
      const response = await post(format);
      assert.equal(response.status, 200);
      assert.match(response.headers.get("content-type"), /^text\/event-stream/);
      const text = (await reads(response)).map((read) => read.text).join("");
      const events = eventsOf(text);
      assert.equal(textOf(format, events), sampleText);
      assert.ok(events.length >= Math.ceil(Array.from(sampleText).length / 5));
      const [request] = providers.requests;
      assert.equal(request.body, JSON.stringify(formats[format].body));
      assert.equal(request.url, formats[format].path);
      assert.equal(typeof request.firstEventAt, "number");
      assert.equal(request.aborted, undefined);
    });
  }

  it("ends each format's stream as it says the reply ended", async () => {
    const last = async (format, item) => {
      providers.script(item);
      const events = eventsOf((await (await post(format)).text()));
      return events;
    };
    const anthropic = await last("anthropic", { text: "x", cutOff: true, usage: { input: 7, output: 9 } });
    assert.equal(JSON.parse(anthropic[0].data).message.usage.input_tokens, 7);
    const delta = JSON.parse(anthropic.find((event) => event.event === "message_delta").data);
    assert.deepEqual([delta.delta.stop_reason, delta.usage.output_tokens], ["max_tokens", 9]);
    assert.equal(anthropic.at(-1).event, "message_stop");

    const openai = await last("openai", { text: "x", declined: true });
    assert.equal(JSON.parse(openai.at(-2).data).choices[0].finish_reason, "content_filter");
    assert.equal(openai.at(-1).data, "[DONE]");

    const gemini = await last("gemini", { text: "x", cutOff: true, usage: { input: 3, output: 4, reasoning: 5 } });
    const final = JSON.parse(gemini.at(-1).data);
    assert.equal(final.candidates[0].finishReason, "MAX_TOKENS");
    assert.deepEqual(final.usageMetadata, {
      promptTokenCount: 3,
      candidatesTokenCount: 4,
      totalTokenCount: 12,
      thoughtsTokenCount: 5,
    });
  });

  it("sends chat completions usage only when the request asks for it", async () => {
    providers.script("a", { text: "a", usage: { input: 2, output: 3, reasoning: 1 } });
    const without = eventsOf(await (await post("openai")).text());
    assert.ok(without.every((event) => !event.data.includes('"usage"')));
    const body = { ...formats.openai.body, stream_options: { include_usage: true } };
    const withUsage = eventsOf(await (await post("openai", { body })).text());
    const usageChunk = JSON.parse(withUsage.at(-2).data);
    assert.deepEqual(usageChunk.choices, []);
    assert.deepEqual(usageChunk.usage, {
      prompt_tokens: 2,
      completion_tokens: 3,
      total_tokens: 5,
      completion_tokens_details: { reasoning_tokens: 1 },
    });
  });

  it("ends with the format's error event after the text when scripted to fail mid-stream", async () => {
    const expected = {
      anthropic: { event: "error", error: { type: "overloaded_error", message: "Overloaded" } },
      openai: { event: undefined, error: { message: "Overloaded", type: "server_error", code: null } },
      gemini: { event: undefined, error: { code: 503, message: "Overloaded", status: "UNAVAILABLE" } },
    };
    for (const format of Object.keys(formats)) {
      providers.script({ text: "partial", streamError: "Overloaded" });
      const events = eventsOf(await (await post(format)).text());
      assert.equal(textOf(format, events.slice(0, -1)), "partial", format);
      assert.equal(events.at(-1).event, expected[format].event, format);
      assert.deepEqual(JSON.parse(events.at(-1).data).error, expected[format].error, format);
    }
  });

  it("answers errors, exact bodies, whole: true and requests without the flag as today", async () => {
    providers.script(
      { status: 429, message: "slow down" },
      { status: 500, html: true },
      { text: "whole", whole: true },
      "plain",
    );
    const error = await post("anthropic");
    assert.deepEqual([error.status, (await error.json()).error.message], [429, "slow down"]);
    const page = await post("openai");
    assert.match(page.headers.get("content-type"), /^text\/html/);
    await page.text();
    const whole = await post("openai");
    assert.match(whole.headers.get("content-type"), /^application\/json/);
    assert.equal((await whole.json()).choices[0].message.content, "whole");
    const { stream: _, ...unstreamed } = formats.anthropic.body;
    const plain = await post("anthropic", { body: unstreamed });
    assert.equal((await plain.json()).content[0].text, "plain");
  });

  it("still answers Gemini's whole-reply path with JSON", async () => {
    providers.script("whole");
    const response = await fetch(`${providers.url}/v1beta/models/m:generateContent?key=k`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(formats.gemini.body),
    });
    assert.equal((await response.json()).candidates[0].content.parts[0].text, "whole");
  });
});

describe("pace, cuts and holding", () => {
  it("writes the events at the chosen pace, each as soon as it is written", async () => {
    providers.script({ text: "abcdef", pieceLength: 1, paceMs: 40 });
    const arrived = await reads(await post("openai"));
    // First chunk (role), six pieces, the finish chunk and [DONE]: nine events, eight pauses.
    const events = eventsOf(arrived.map((read) => read.text).join(""));
    assert.equal(events.length, 9);
    assert.ok(arrived.length >= 5, `the events came in ${arrived.length} reads`);
    // The first event was not kept back until the others were written.
    assert.ok(arrived.at(-1).at - arrived[0].at >= 8 * 40 - 20, "the pauses were kept");
  });

  it("cuts the answer after a number of events, or in the middle of the next", async () => {
    providers.script({ text: "abcdef", pieceLength: 2, cutAfter: 3 }, { text: "abcdef", pieceLength: 2, cutAfter: 3, cutMidEvent: true });
    const early = await (await post("openai")).text();
    assert.equal(eventsOf(early).length, 3);
    assert.ok(early.endsWith("\n\n"));
    assert.equal(textOf("openai", eventsOf(early)), "abcd");

    const midEvent = await (await post("openai")).text();
    const cut = midEvent.lastIndexOf("\n\n") + 2;
    assert.equal(textOf("openai", eventsOf(midEvent.slice(0, cut))), "abcd");
    const tail = midEvent.slice(cut);
    assert.ok(tail.startsWith("data: {") && !tail.includes("\n"), `half an event: ${tail}`);
  });

  it("holds the last event until released, in-process or over HTTP", async () => {
    for (const release of [
      async () => providers.release(),
      async () => (await (await fetch(`${providers.url}/__test__/release`, { method: "POST" })).json()).released,
    ]) {
      providers.script({ text: "abcdef", pieceLength: 3, holdLast: true });
      const response = await post("anthropic");
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let text = "";
      while (!text.includes("message_delta")) text += decoder.decode((await reader.read()).value);
      // Everything but message_stop is in; nothing more comes while held.
      const pending = reader.read();
      const held = await Promise.race([pending, new Promise((resolve) => setTimeout(() => resolve("held"), 150))]);
      assert.equal(held, "held");
      assert.ok(!text.includes("message_stop"));
      assert.equal(await release(), 1);
      for (let read = await pending; !read.done; read = await reader.read()) text += decoder.decode(read.value);
      assert.equal(eventsOf(text).at(-1).event, "message_stop");
    }
  });

  it("records a client that hangs up mid-stream, and lets a held stream go", async () => {
    providers.script({ text: "abcdef", pieceLength: 1, holdLast: true });
    const controller = new AbortController();
    const response = await post("gemini", { signal: controller.signal });
    const reader = response.body.getReader();
    await reader.read();
    controller.abort();
    await assert.rejects(async () => {
      for (;;) if ((await reader.read()).done) break;
    });
    const [request] = providers.requests;
    await waitFor(() => request.aborted === true);
    assert.equal(providers.release(), 0, "the hung-up stream holds nothing any more");
  });
});

async function waitFor(condition) {
  for (let tries = 0; !condition(); tries++) {
    if (tries > 200) throw new Error("timed out waiting");
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
