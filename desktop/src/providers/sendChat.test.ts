import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import { MemoryStorage } from "../env";
import { API_KEYS_ENTRY, createKeyStore, isoTime, type ApiKeyInput, type KeyStore } from "../keys/keyStore";
import { createRateLimiter, type RateLimiter } from "../keys/rateLimiter";
import { memoryKeyEnvironment } from "../test/keyEnvironment";
import { providerCatalog } from "./catalog";
import { NO_BASE_URL } from "./clients";
import { createChatSender, rateLimitMessage, type SendChat } from "./sendChat";

let providers: Providers;
beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());

let env: ReturnType<typeof memoryKeyEnvironment>;
let store: KeyStore;
let limiter: RateLimiter;
let sendChat: SendChat;

beforeEach(async () => {
  providers.reset();
  providers.setDefault("fine");
  env = memoryKeyEnvironment();
  store = createKeyStore(env);
  await store.load();
  limiter = createRateLimiter(env.now);
  sendChat = createChatSender({ keys: store, limiter });
});

function add(overrides: Partial<ApiKeyInput> = {}) {
  return store.addApiKey({
    provider: "openai",
    label: "k",
    key: "sk-test-0123456789",
    baseUrl: `${providers.url}/v1`,
    model: "m",
    rpmLimit: 50,
    maxTokens: 512,
    ...overrides,
  });
}

const hello = [{ role: "user" as const, content: "hello" }];

describe("sendChat", () => {
  it.each([
    ["anthropic", "/v1/messages"],
    ["gemini", "/v1/models/m:generateContent?key=sk-test-0123456789"],
    ["openai", "/v1/chat/completions"],
    ["groq", "/v1/chat/completions"],
    ["ollama", "/v1/chat/completions"],
    ["custom", "/v1/chat/completions"],
    ["mistral", "/v1/chat/completions"],
  ])("sends a %s key's request to %s", async (provider, url) => {
    const record = await add({ provider });
    await expect(sendChat(record, "s", hello)).resolves.toMatchObject({ text: "fine", cutOff: false });
    expect(providers.requests.map((request) => request.url)).toEqual([url]);
  });

  it("records the time of sending as the key's last use, also when the provider fails", async () => {
    const record = await add();
    env.clock.set(Date.UTC(2025, 2, 3, 4, 5, 6, 7));
    providers.script({ status: 500, message: "overloaded" });
    await expect(sendChat(record, "s", hello)).rejects.toThrow("overloaded");
    expect(store.findApiKey(record.id)?.lastUsedAt).toBe("2025-03-03T04:05:06.007Z");
  });

  it("refuses a request over the key's limit without sending it or touching lastUsedAt", async () => {
    const record = await add({ rpmLimit: 2 });
    await sendChat(record, "s", hello);
    env.clock.advance(5);
    await sendChat(record, "s", hello);
    const lastUsed = store.findApiKey(record.id)?.lastUsedAt;
    env.clock.advance(5);
    await expect(sendChat(record, "s", hello)).rejects.toThrow(
      /^Rate limit reached \(2 requests\/min\)\. Wait a moment and retry\.$/,
    );
    expect(providers.requests).toHaveLength(2);
    expect(store.findApiKey(record.id)?.lastUsedAt).toBe(lastUsed);
    expect(limiter.countRecentRequests(record)).toBe(2);
  });

  it("counts the request but sends nothing when the local store refuses the last-use time", async () => {
    const record = await add();
    const full = createKeyStore({ ...env, storage: new FullStorage(env.storage) });
    const refusing = createChatSender({ keys: full, limiter });
    await expect(refusing(record, "s", hello)).rejects.toThrow("The quota has been exceeded.");
    expect(limiter.countRecentRequests(record)).toBe(1);
    expect(providers.requests).toHaveLength(0);
  });

  it("refuses a key without a base URL before counting it, touching lastUsedAt or sending", async () => {
    const record = await add({ provider: "custom", baseUrl: "" });
    await expect(sendChat(record, "s", hello)).rejects.toThrow(new Error(NO_BASE_URL));
    expect(limiter.countRecentRequests(record)).toBe(0);
    expect(store.findApiKey(record.id)?.lastUsedAt).toBeUndefined();
    expect(providers.requests).toHaveLength(0);
  });

  it("fails with an unreachable provider after counting the request and setting lastUsedAt", async () => {
    const record = await add({ baseUrl: "http://127.0.0.1:9/v1" });
    env.clock.set(Date.UTC(2025, 5, 6, 7, 8, 9, 10));
    await expect(sendChat(record, "s", hello)).rejects.toThrow("fetch failed");
    expect(limiter.countRecentRequests(record)).toBe(1);
    expect(store.findApiKey(record.id)?.lastUsedAt).toBe("2025-06-06T07:08:09.010Z");
  });
});

describe("a key that streams replies", () => {
  it.each([
    ["openai", ',"stream":true,"stream_options":{"include_usage":true}}'],
    ["groq", ',"stream":true}'],
    ["ollama", ',"stream":true}'],
    ["custom", ',"stream":true}'],
  ])("%s: asks for a stream, usage only from OpenAI itself", async (provider, ending) => {
    const record = await add({ provider, streamReplies: true });
    env.clock.advance(60_000);
    providers.script({ text: "streamed", usage: { input: 2, output: 1 } });
    const pieces: string[] = [];
    const reply = await sendChat(record, "s", hello, undefined, (piece) => pieces.push(piece));
    expect(reply.text).toBe("streamed");
    expect(pieces.join("")).toBe("streamed");
    expect(reply.usage !== undefined).toBe(provider === "openai");
    expect(providers.requests[0].body.endsWith(`"content":"hello"}]${ending}`)).toBe(true);
    expect(limiter.countRecentRequests(record)).toBe(1);
    expect(store.findApiKey(record.id)?.lastUsedAt).toBe(isoTime(env.clock.now()));
  });

  it("switches to max_completion_tokens once, streaming both times", async () => {
    const record = await add({ model: "gpt-5-mini", streamReplies: true });
    providers.script({ text: "after the switch" });
    const pieces: string[] = [];
    await expect(sendChat(record, "s", hello, undefined, (piece) => pieces.push(piece))).resolves.toMatchObject({
      text: "after the switch",
    });
    const [refused, switched] = providers.requests.map((request) => request.body);
    expect(refused).toContain('"max_tokens":512');
    expect(switched).toBe(refused.replace('"max_tokens":', '"max_completion_tokens":'));
    expect(switched).toContain('"stream":true');
    expect(pieces.join("")).toBe("after the switch");
  });
});

describe("the switch to max_completion_tokens", () => {
  const bodies = () => providers.requests.map((request) => request.body);

  it("asks once more with the other member, and keeps to it on the key's record, also in a later run", async () => {
    const record = await add({ model: "gpt-5-mini" });
    providers.script("switched", "again", "next run");
    await expect(sendChat(record, "s", hello)).resolves.toMatchObject({ text: "switched" });
    const [refused, switched] = bodies();
    expect(refused).toBe(
      '{"model":"gpt-5-mini","max_tokens":512,"messages":[{"role":"system","content":"s"},{"role":"user","content":"hello"}]}',
    );
    expect(switched).toBe(refused.replace('"max_tokens":', '"max_completion_tokens":'));
    expect(limiter.countRecentRequests(record)).toBe(2);
    expect(JSON.parse(env.storage.getItem(API_KEYS_ENTRY) ?? "")[0].maxTokensMember).toBe("max_completion_tokens");

    // As the panels do, the record is read afresh for each request.
    await expect(sendChat(store.findApiKey(record.id)!, "s", hello)).resolves.toMatchObject({ text: "again" });
    expect(bodies()).toHaveLength(3);
    expect(bodies()[2]).toBe(switched);

    // Another run: a new store over the same local store, a new sender.
    const later = createKeyStore(env);
    await later.load();
    const nextRun = createChatSender({ keys: later, limiter: createRateLimiter(env.now) });
    await expect(nextRun(later.findApiKey(record.id)!, "s", hello)).resolves.toMatchObject({ text: "next run" });
    expect(bodies()).toHaveLength(4);
    expect(bodies()[3]).toBe(switched);
  });

  it.each<[string, { model?: string; path?: string }]>([
    ["its model", { model: "gpt-5.1" }],
    ["its base URL", { path: "/v1/" }],
  ])("is forgotten when %s is edited: the next request starts from max_tokens", async (_, edit) => {
    const record = await add({ model: "gpt-5" });
    await sendChat(record, "s", hello);
    const model = edit.model ?? record.model;
    const baseUrl = edit.path === undefined ? record.baseUrl : `${providers.url}${edit.path}`;
    await store.updateApiKey(record.id, { ...record, key: "", model, baseUrl });
    await sendChat(store.findApiKey(record.id)!, "s", hello);
    expect(bodies().map((body) => Object.keys(JSON.parse(body))[1])).toEqual([
      "max_tokens",
      "max_completion_tokens",
      "max_tokens",
      "max_completion_tokens",
    ]);
  });

  it("starts from max_tokens for another key, and for the same key with another model", async () => {
    const gpt5 = await add({ model: "gpt-5" });
    await sendChat(gpt5, "s", hello);
    const other = await add({ model: "gpt-4o" });
    await sendChat(other, "s", hello);
    await sendChat({ ...gpt5, model: "gpt-4o" }, "s", hello);
    expect(bodies().map((body) => Object.keys(JSON.parse(body))[1])).toEqual([
      "max_tokens",
      "max_completion_tokens",
      "max_tokens",
      "max_tokens",
    ]);
  });

  it("keeps the switch for the run when the local store cannot keep it", async () => {
    const record = await add({ model: "gpt-5" });
    const full = createKeyStore({ ...env, storage: new FullStorage(env.storage) });
    await full.load();
    // Only the switch is refused; the last-use time is let through.
    const keys = { markKeyUsed: () => {}, rememberMaxTokensMember: full.rememberMaxTokensMember };
    const send = createChatSender({ keys, limiter });
    await send(record, "s", hello);
    await send(record, "s", hello);
    expect(bodies().map((body) => Object.keys(JSON.parse(body))[1])).toEqual([
      "max_tokens",
      "max_completion_tokens",
      "max_completion_tokens",
    ]);
  });

  it("counts the second request against the key's limit: over it, nothing more is sent", async () => {
    const record = await add({ model: "o3-mini", rpmLimit: 1 });
    await expect(sendChat(record, "s", hello)).rejects.toThrow(new Error(rateLimitMessage(1)));
    expect(bodies()).toHaveLength(1);
    expect(limiter.countRecentRequests(record)).toBe(1);
  });

  it("shows a failure of the second request as it stands, and asks no third time", async () => {
    const record = await add({ model: "gpt-5" });
    providers.script({ status: 429, message: "Slow down.", retryAfter: 4 });
    await expect(sendChat(record, "s", hello)).rejects.toThrow(/^Slow down\. Try again in 4 s\.$/);
    expect(bodies()).toHaveLength(2);
  });

  it.each([
    ["another 400", { status: 400, message: "Unsupported value: 'temperature'" }],
    ["a 429", { status: 429, message: "Slow down." }],
    [
      "a 400 naming max_tokens for its value",
      {
        status: 400,
        body: JSON.stringify({
          error: {
            message: "max_tokens is too large: 199680. This model supports at most 128000 completion tokens.",
            type: "invalid_request_error",
            param: "max_tokens",
            code: "invalid_value",
          },
        }),
        message: "max_tokens is too large: 199680. This model supports at most 128000 completion tokens.",
      },
    ],
  ])("leaves every other failure as it is and switches nothing: %s", async (_name, item) => {
    const record = await add({ model: "m" });
    providers.script(item);
    await expect(sendChat(record, "s", hello)).rejects.toThrow(item.message);
    expect(bodies()).toHaveLength(1);
    expect(store.findApiKey(record.id)).not.toHaveProperty("maxTokensMember");
  });

  it.each(["anthropic", "gemini"])("never switches for a %s key", async (provider) => {
    const record = await add({ provider, model: "gpt-5" });
    await sendChat(record, "s", hello);
    await sendChat(record, "s", hello);
    expect(bodies().every((body) => !body.includes("max_completion_tokens"))).toBe(true);
  });
});

describe("a key made from a catalog row's defaults", () => {
  // The wire format each provider speaks, and where under its base URL that format asks.
  const endpoints: Record<string, (model: string) => string> = {
    anthropic: () => "/messages",
    gemini: (model) => `/models/${model}:generateContent?key=sk-test-0123456789`,
    openai: () => "/chat/completions",
    groq: () => "/chat/completions",
    ollama: () => "/chat/completions",
  };
  const rowsWithDefaults = providerCatalog.filter((row) => row.defaultUrl !== "");

  it.each(rowsWithDefaults.map((row) => [row.id, row] as const))(
    "%s: asks its default model at its format's endpoint under its default URL's path",
    async (id, row) => {
      // The stand-in takes the provider's host; the path is the row's own.
      const path = new URL(row.defaultUrl).pathname.replace(/\/$/, "");
      const record = await add({ provider: id, baseUrl: `${providers.url}${path}`, model: row.defaultModel });
      await expect(sendChat(record, "s", hello)).resolves.toMatchObject({ text: "fine" });
      expect(providers.requests.map((request) => request.url)).toEqual([path + endpoints[id](row.defaultModel)]);
      if (id !== "gemini") expect(JSON.parse(providers.requests[0].body)).toMatchObject({ model: row.defaultModel });
    },
  );

  it("custom: leaves the endpoint to the user, and sends nothing until one is given", async () => {
    const custom = providerCatalog.find((row) => row.id === "custom");
    const record = await add({ provider: "custom", baseUrl: custom?.defaultUrl, model: custom?.defaultModel });
    await expect(sendChat(record, "s", hello)).rejects.toThrow(new Error(NO_BASE_URL));
    expect(providers.requests).toHaveLength(0);
  });
});

/** Reads through to another store but refuses every write, as a full local store does. */
class FullStorage extends MemoryStorage {
  constructor(private readonly inner: Storage) {
    super();
  }
  override getItem(key: string): string | null {
    return this.inner.getItem(key);
  }
  override setItem(): void {
    throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
  }
}
