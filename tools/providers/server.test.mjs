// Run: node --test tools/providers/
// The wire formats themselves are exercised by the UI's client tests (desktop/src/providers);
// this covers what only the stand-in does: CORS, the control endpoints, the echo, the CLI.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, beforeEach, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { echo, startProviders } from "./server.mjs";

let providers;
before(async () => {
  providers = await startProviders();
});
after(() => providers.close());
beforeEach(() => providers.reset());

const post = (path, body, headers = {}, signal = undefined) =>
  fetch(`${providers.url}${path}`, {
    method: "POST",
    headers: { "content-type": "application/json", ...headers },
    body: typeof body === "string" ? body : JSON.stringify(body),
    signal,
  });

async function waitFor(condition) {
  for (let tries = 0; !condition(); tries++) {
    if (tries > 200) throw new Error("timed out waiting");
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const openAi = (text) => ({ model: "m", messages: [{ role: "user", content: text }] });

describe("CORS", () => {
  it("answers a preflight from the app's origin with the headers the clients send", async () => {
    const response = await fetch(`${providers.url}/v1/messages`, {
      method: "OPTIONS",
      headers: {
        origin: "app://localhost",
        "access-control-request-method": "POST",
        "access-control-request-headers":
          "content-type,x-api-key,anthropic-version,anthropic-dangerous-direct-browser-access",
      },
    });
    assert.equal(response.status, 204);
    assert.equal(response.headers.get("access-control-allow-origin"), "app://localhost");
    const allowed = response.headers.get("access-control-allow-headers").split(", ");
    for (const name of [
      "content-type",
      "authorization",
      "x-api-key",
      "anthropic-version",
      "anthropic-dangerous-direct-browser-access",
    ]) {
      assert.ok(allowed.includes(name), name);
    }
    assert.match(response.headers.get("access-control-allow-methods"), /POST/);
  });

  it("lets the app's origin read answers, and no other origin", async () => {
    const app = await post("/v1/chat/completions", openAi("x"), { origin: "app://localhost" });
    assert.equal(app.headers.get("access-control-allow-origin"), "app://localhost");
    const other = await post("/v1/chat/completions", openAi("x"), { origin: "https://evil.test" });
    assert.equal(other.headers.get("access-control-allow-origin"), null);
    const preflight = await fetch(`${providers.url}/v1/messages`, {
      method: "OPTIONS",
      headers: { origin: "https://evil.test" },
    });
    assert.equal(preflight.headers.get("access-control-allow-headers"), null);
  });
});

describe("control endpoints", () => {
  it("script replies, record requests, set a default and reset", async () => {
    await post("/__test__/script", ["first", { status: 429, message: "slow" }]);
    await post("/__test__/default", { status: 500, html: true });

    const first = await post("/x/chat/completions", openAi("a"), { "X-Custom": "Yes" });
    assert.equal((await first.json()).choices[0].message.content, "first");
    const limited = await post("/x/messages", { model: "m", messages: [] });
    assert.equal(limited.status, 429);
    assert.deepEqual(await limited.json(), {
      type: "error",
      error: { type: "rate_limit_error", message: "slow" },
    });
    const page = await post("/x/models/g:generateContent?key=k", { contents: [] });
    assert.equal(page.status, 500);
    assert.match(await page.text(), /^<!DOCTYPE html>/);

    const recorded = await (await fetch(`${providers.url}/__test__/requests`)).json();
    assert.deepEqual(
      recorded.map((request) => [request.method, request.url]),
      [
        ["POST", "/x/chat/completions"],
        ["POST", "/x/messages"],
        ["POST", "/x/models/g:generateContent?key=k"],
      ],
    );
    assert.equal(recorded[0].headers["x-custom"], "Yes");
    assert.equal(recorded[0].body, JSON.stringify(openAi("a")));

    await post("/__test__/reset", "");
    const echoed = await post("/v1/chat/completions", openAi("hello"));
    assert.equal((await echoed.json()).choices[0].message.content, "Echo: hello");
    assert.equal(providers.requests.length, 1);
  });

  it("keeps a hanging request open until the client gives up, then marks it aborted", async () => {
    providers.script({ hang: true }, "after");
    const controller = new AbortController();
    const hanging = post("/v1/chat/completions", openAi("a"), {}, controller.signal);
    await waitFor(() => providers.requests.length === 1);
    // Still unanswered a while later.
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(providers.requests[0].aborted, undefined);
    controller.abort();
    await assert.rejects(hanging, { name: "AbortError" });
    await waitFor(() => providers.requests[0].aborted === true);
    // The next scripted item goes to the next request.
    const next = await post("/v1/chat/completions", openAi("b"));
    assert.equal((await next.json()).choices[0].message.content, "after");
  });

  it("answers an unknown endpoint with 404 and a JSON error", async () => {
    const response = await post("/v1/embeddings", {});
    assert.equal(response.status, 404);
    assert.match((await response.json()).error.message, /No such endpoint/);
  });

  it("lists the configured models, and the default list again after a reset", async () => {
    const list = () => fetch(`${providers.url}/v1/models`).then((response) => response.json());
    await post("/__test__/models", { models: [{ id: "only" }] });
    assert.deepEqual(await list(), { object: "list", data: [{ id: "only", object: "model", owned_by: "stand-in" }] });
    await post("/__test__/models", { failure: { status: 401, message: "no" } });
    assert.equal((await fetch(`${providers.url}/v1/models`)).status, 401);
    await post("/__test__/reset", "");
    assert.deepEqual(
      (await list()).data.map((model) => model.id),
      ["stand-in-small", "stand-in-large", "stand-in-embed"],
    );
  });
});

describe("the echo", () => {
  const cases = [
    ["plain text", "hi", "Echo: hi"],
    [
      "a marker alone",
      "please EDIT src/a.ts",
      "Here is the change to src/a.ts.\n\n```edit:src/a.ts\nedited src/a.ts\n```\n\nApply it when ready.",
    ],
    [
      "a marker with content",
      "EDIT a.txt\nline 1\nline 2",
      "Here is the change to a.txt.\n\n```edit:a.txt\nline 1\nline 2\n```\n\nApply it when ready.",
    ],
  ];
  for (const [name, text, reply] of cases) {
    it(`answers ${name}`, () => assert.equal(echo(text), reply));
  }

  it("reads the last user message of each format", async () => {
    const anthropic = await post("/v1/messages", {
      messages: [
        { role: "user", content: "old" },
        { role: "user", content: [{ type: "text", text: "new" }] },
        { role: "assistant", content: "x" },
      ],
    });
    assert.equal((await anthropic.json()).content[0].text, "Echo: new");
    const gemini = await post("/v1/models/g:generateContent?key=k", {
      contents: [
        { role: "user", parts: [{ text: "gem" }] },
        { role: "model", parts: [{ text: "x" }] },
      ],
    });
    assert.equal((await gemini.json()).candidates[0].content.parts[0].text, "Echo: gem");
  });
});

describe("as today's providers answer", () => {
  it("refuses max_tokens for gpt-5… and o3… models without using the script, and answers the other member", async () => {
    providers.script("other", "answered");
    for (const model of ["gpt-5", "gpt-5-mini", "o3-mini"]) {
      const refused = await post("/v1/chat/completions", { model, max_tokens: 5, messages: [] });
      assert.equal(refused.status, 400);
      const { error } = await refused.json();
      assert.equal(error.param, "max_tokens");
      assert.equal(error.code, "unsupported_parameter");
    }
    // Other models, and other formats, take max_tokens as ever.
    const other = await post("/v1/messages", { model: "gpt-5", max_tokens: 5, messages: [] });
    assert.equal(other.status, 200);
    const switched = await post("/v1/chat/completions", {
      model: "gpt-5",
      max_completion_tokens: 5,
      messages: [],
    });
    assert.equal((await switched.json()).choices[0].message.content, "answered");
  });

  it("lets the app's page read a retry-after header", async () => {
    providers.script({ status: 429, message: "slow", retryAfter: 2 });
    const limited = await post("/v1/chat/completions", openAi("x"), { origin: "app://localhost" });
    assert.equal(limited.headers.get("retry-after"), "2");
    assert.equal(limited.headers.get("access-control-expose-headers"), "retry-after");
  });
});

it("runs as a program that names its address on the first line", async () => {
  const server = fileURLToPath(new URL("./server.mjs", import.meta.url));
  const child = spawn(process.execPath, [server, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    const [line] = await new Promise((resolve) =>
      createInterface({ input: child.stdout }).once("line", (text) => resolve([text])),
    );
    const match = /^providers listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
    assert.ok(match, line);
    const response = await fetch(`${match[1]}/v1/chat/completions`, {
      method: "POST",
      body: JSON.stringify(openAi("cli")),
    });
    assert.equal((await response.json()).choices[0].message.content, "Echo: cli");
  } finally {
    child.kill("SIGTERM");
  }
});
