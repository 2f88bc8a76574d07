import { createServer, type Server } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import { listModels, MAX_LIST_PAGES, type ModelListKey } from "./modelList";

let providers: Providers;

beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());
beforeEach(() => providers.reset());

const KEY = "sk-list-secret-123456";

function target(provider: string, overrides: Partial<ModelListKey> = {}): ModelListKey {
  const path = provider === "gemini" ? "/v1beta" : "/v1";
  return { provider, key: KEY, baseUrl: `${providers.url}${path}`, ...overrides };
}

const MODELS = [
  { id: "old", created: "2025-01-01T00:00:00Z" },
  { id: "undated-a" },
  { id: "newest", created: "2026-11-30T00:00:00Z" },
  { id: "embedder", created: "2026-06-01T00:00:00Z", methods: ["embedContent"] },
  { id: "undated-b" },
  { id: "middle", created: "2026-02-01T00:00:00Z" },
];

describe("listModels", () => {
  it.each([
    {
      provider: "anthropic",
      // Three pages of two, each asked after the last id of the one before.
      urls: ["/v1/models", "/v1/models?after_id=undated-a", "/v1/models?after_id=embedder"],
      ids: ["newest", "embedder", "middle", "old", "undated-a", "undated-b"],
    },
    {
      provider: "openai",
      urls: ["/v1/models"],
      ids: ["newest", "embedder", "middle", "old", "undated-a", "undated-b"],
    },
    {
      provider: "gemini",
      // Gemini gives no dates: the provider's order, without the model that cannot chat.
      urls: [
        `/v1beta/models?key=${KEY}`,
        `/v1beta/models?key=${KEY}&pageToken=page-2`,
        `/v1beta/models?key=${KEY}&pageToken=page-4`,
      ],
      ids: ["old", "undated-a", "newest", "undated-b", "middle"],
    },
  ])("lists $provider models through every page, newest first where dated", async ({ provider, urls, ids }) => {
    providers.setModels({ models: MODELS, pageSize: 2 });
    expect((await listModels(target(provider))).map((model) => model.id)).toEqual(ids);
    expect(providers.requests.map((request) => [request.method, request.url])).toEqual(
      urls.map((url) => ["GET", url]),
    );
  });

  it.each([
    // Each provider's own members: Anthropic and Gemini give both limits, Groq's compatible list the
    // context window, OpenAI's the shutdown date. What a format does not read is never guessed.
    {
      format: "anthropic",
      listed: { id: "m", contextWindow: 1000000, outputLimit: 128000, shutdownDate: "2027-01-14" },
      read: { id: "m", contextWindow: 1000000, outputLimit: 128000 },
    },
    {
      format: "gemini",
      listed: { id: "m", contextWindow: 1048576, outputLimit: 65536, shutdownDate: "2027-01-14" },
      read: { id: "m", contextWindow: 1048576, outputLimit: 65536 },
    },
    {
      format: "openai",
      listed: { id: "m", contextWindow: 131072, outputLimit: 65536, shutdownDate: "2026-12-11" },
      read: { id: "m", contextWindow: 131072, shutdownDate: "2026-12-11" },
    },
    { format: "openai", listed: { id: "m", shutdownDate: null }, read: { id: "m" } },
    { format: "anthropic", listed: { id: "m" }, read: { id: "m" } },
  ])("reads what a $format list says of a model: $read", async ({ format, listed, read }) => {
    providers.setModels({ models: [listed] });
    await expect(listModels(target(format))).resolves.toEqual([read]);
  });

  it.each([
    ["anthropic", { max_input_tokens: -5, max_tokens: "8192" }],
    ["openai", { context_window: 1.5, shutdown_date: "2026-13-01" }],
    ["openai", { context_window: null, shutdown_date: "next week" }],
  ])("leaves out %s members that are no count or no day: %j", async (provider, members) => {
    const server = await answering({ data: [{ id: "m", ...members }] });
    try {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      await expect(listModels(target(provider, { baseUrl: `http://127.0.0.1:${port}/v1` }))).resolves.toEqual([{ id: "m" }]);
    } finally {
      server.close();
    }
  });

  it.each([
    {
      provider: "anthropic",
      headers: {
        "x-api-key": KEY,
        "anthropic-version": "2023-06-01",
        "anthropic-dangerous-direct-browser-access": "true",
      },
      absent: ["authorization"],
    },
    { provider: "openai", headers: { authorization: `Bearer ${KEY}` }, absent: ["x-api-key"] },
    { provider: "groq", headers: { authorization: `Bearer ${KEY}` }, absent: ["x-api-key"] },
    // The key travels in the query only.
    { provider: "gemini", headers: {}, absent: ["authorization", "x-api-key"] },
  ])("sends the $provider key as its chat requests do", async ({ provider, headers, absent }) => {
    await listModels(target(provider));
    for (const request of providers.requests) {
      expect(request.headers).toMatchObject(headers);
      for (const name of absent) expect(request.headers).not.toHaveProperty(name);
    }
  });

  it("sends no authorization to a local server without a key, and encodes a Gemini key", async () => {
    await listModels(target("ollama", { key: "" }));
    expect(providers.requests[0].headers).not.toHaveProperty("authorization");
    providers.reset();
    await listModels(target("gemini", { key: "a+b/c=d é" }));
    expect(providers.requests[0].url).toBe("/v1beta/models?key=a%2Bb%2Fc%3Dd%20%C3%A9");
  });

  it("keeps a trailing slash out of the path", async () => {
    await listModels(target("openai", { baseUrl: `${providers.url}/v1/` }));
    expect(providers.requests[0].url).toBe("/v1/models");
  });

  it.each(["anthropic", "openai", "gemini"])(
    "fails with the %s provider's message, the key masked",
    async (provider) => {
      providers.setModels({ failure: { status: 401, message: `Invalid API key: ${KEY}` } });
      await expect(listModels(target(provider))).rejects.toThrow(
        new Error("Invalid API key: sk-l…3456"),
      );
    },
  );

  it.each([
    ["anthropic", "Anthropic error (403)"],
    ["openai", "API error (403)"],
    ["gemini", "Gemini error (403)"],
  ])("fails for %s with its fallback when the error says nothing", async (provider, text) => {
    providers.setModels({ failure: { status: 403, message: "" } });
    await expect(listModels(target(provider))).rejects.toThrow(new Error(text));
  });

  it("fails with the JSON reader's message for a page that is not JSON", async () => {
    const server = await htmlServer();
    try {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      const failure = listModels(target("openai", { baseUrl: `http://127.0.0.1:${port}/v1` }));
      await expect(failure).rejects.toThrow(/JSON/);
    } finally {
      server.close();
    }
  });

  it("fails with the HTTP client's message when nothing answers, and never names the key", async () => {
    const failure = listModels(target("gemini", { baseUrl: "http://127.0.0.1:9/v1beta" }));
    await expect(failure).rejects.toThrow("fetch failed");
    await failure.catch((error: Error) => expect(error.message).not.toContain(KEY));
  });

  it("stops paging when a cursor comes back, or after the page limit", async () => {
    const server = await loopingServer();
    try {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      const base = `http://127.0.0.1:${port}`;
      await expect(listModels(target("gemini", { baseUrl: `${base}/same` }))).resolves.toEqual([{ id: "m" }]);
      await expect(listModels(target("anthropic", { baseUrl: `${base}/endless` }))).resolves.toHaveLength(
        MAX_LIST_PAGES,
      );
    } finally {
      server.close();
    }
  });
});

/** A server that answers every request with this JSON body. */
function answering(body: unknown): Promise<Server> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify(body));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function htmlServer(): Promise<Server> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!DOCTYPE html><p>proxy login</p>");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

/** A Gemini list that always names the same next page; an Anthropic one that never ends. */
function loopingServer(): Promise<Server> {
  let served = 0;
  const server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    if (req.url?.startsWith("/same/")) {
      res.end(JSON.stringify({ models: [{ name: "models/m", supportedGenerationMethods: ["generateContent"] }], nextPageToken: "again" }));
      return;
    }
    served++;
    res.end(JSON.stringify({ data: [{ id: `m${served}` }], has_more: true, last_id: `m${served}` }));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}
