import { describe, expect, it } from "vitest";
import type { CredentialStore } from "../bridge/credentials";
import { MemoryStorage } from "../env";
import {
  ACTIVE_KEY_ENTRY,
  API_KEYS_ENTRY,
  createKeyStore,
  KEY_GONE,
  maskKey,
  type ApiKeyInput,
  type ApiKeyUpdate,
  type KeyStoreEnvironment,
} from "./keyStore";
import { memoryKeyEnvironment } from "../test/keyEnvironment";

const ID1 = "00000000-0000-4000-8000-000000000001";
const ID2 = "00000000-0000-4000-8000-000000000002";
const ID3 = "00000000-0000-4000-8000-000000000003";

function input(overrides: Partial<ApiKeyInput> = {}): ApiKeyInput {
  return {
    provider: "anthropic",
    label: "Work",
    key: "sk-ant-0123456789",
    baseUrl: "https://api.anthropic.com/v1",
    model: "claude-sonnet-4-20250514",
    rpmLimit: 50,
    maxTokens: 4096,
    ...overrides,
  };
}

async function loadedStore<E extends KeyStoreEnvironment>(env: E) {
  const store = createKeyStore(env);
  await store.load();
  return { env, store };
}

/** A stored record as an older version wrote it, with the key inline between label and baseUrl. */
const inlineRecord = (id: string, key: string) =>
  `{"provider":"openai","label":"Old","key":${JSON.stringify(key)},"baseUrl":"https://api.openai.com/v1",` +
  `"model":"gpt-4o","rpmLimit":20,"maxTokens":2048,"id":"${id}","createdAt":"2024-05-06T07:08:09.010Z"}`;
const storedRecord = (id: string) =>
  `{"provider":"openai","label":"Old","baseUrl":"https://api.openai.com/v1",` +
  `"model":"gpt-4o","rpmLimit":20,"maxTokens":2048,"id":"${id}","createdAt":"2024-05-06T07:08:09.010Z"}`;

describe("reading the stored list", () => {
  it.each([
    ["no entry", null],
    ["empty text", ""],
    ["text that is not JSON", "{not json"],
    ["a JSON object", '{"id":"x"}'],
    ["a JSON text", '"[]"'],
    ["JSON null", "null"],
  ])("reads %s as no keys and no active key", async (_name, text) => {
    const env = memoryKeyEnvironment();
    if (text !== null) env.storage.setItem(API_KEYS_ENTRY, text);
    const { store } = await loadedStore(env);
    expect(store.loadApiKeys()).toEqual([]);
    expect(store.getActiveKey()).toBeUndefined();
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBe(text);
  });

  it("sees changes made to the local store after the last call", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input({ key: "" }));
    env.storage.setItem(API_KEYS_ENTRY, `[${storedRecord(ID3)}]`);
    expect(store.loadApiKeys().map((record) => record.id)).toEqual([ID3]);
  });
});

describe("addApiKey", () => {
  it("stores the record without its key, in field order, and the key in the credential store", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    env.clock.set(Date.UTC(2025, 0, 2, 3, 4, 5, 6));
    const record = await store.addApiKey(
      input({
        label: "  Work  ",
        // Pasted with a line end: the key never holds white space, the paste did.
        key: " sk-ant-0123456789\n",
        baseUrl: " https://x.test/v1/ ",
        model: "\tm\n",
      }),
    );
    expect(record).toEqual({
      provider: "anthropic",
      label: "Work",
      key: "sk-ant-0123456789",
      baseUrl: "https://x.test/v1/",
      model: "m",
      rpmLimit: 50,
      maxTokens: 4096,
      id: ID1,
      createdAt: "2025-01-02T03:04:05.006Z",
    });
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBe(
      `[{"provider":"anthropic","label":"Work","baseUrl":"https://x.test/v1/","model":"m","rpmLimit":50,` +
        `"maxTokens":4096,"id":"${ID1}","createdAt":"2025-01-02T03:04:05.006Z"}]`,
    );
    expect(env.credentials.entries).toEqual(new Map([[ID1, "sk-ant-0123456789"]]));
    expect(store.findApiKey(ID1)?.key).toBe("sk-ant-0123456789");
  });

  it("makes the first key active and leaves the choice alone for the second", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input({ label: "first" }));
    expect(env.storage.getItem(ACTIVE_KEY_ENTRY)).toBe(ID1);
    await store.addApiKey(input({ label: "second" }));
    expect(env.storage.getItem(ACTIVE_KEY_ENTRY)).toBe(ID1);
    expect(store.getActiveKey()?.label).toBe("first");
    expect(store.loadApiKeys().map((record) => record.label)).toEqual(["first", "second"]);
  });

  it("keeps no credential entry for an empty key, which previews as (no key)", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input({ provider: "ollama", key: "" }));
    expect(env.credentials.entries.size).toBe(0);
    expect(store.loadApiKeys()[0].key).toBe("");
    expect(store.listKeySummaries()[0].keyPreview).toBe("(no key)");
  });

  it("fails with the credential store's error and changes nothing", async () => {
    const env = {
      ...memoryKeyEnvironment(),
      credentials: failingCredentials({ set: "Secret Service unavailable" }),
    };
    const { store } = await loadedStore(env);
    await expect(store.addApiKey(input())).rejects.toThrow("Secret Service unavailable");
    expect(env.storage.length).toBe(0);
  });

  it("fails with the local store's own message and takes the secret back", async () => {
    const env = memoryKeyEnvironment();
    const { store } = await loadedStore(env);
    const full = new RefusingStorage();
    const refusing = createKeyStore({ ...env, storage: full });
    await expect(refusing.addApiKey(input())).rejects.toThrow("The quota has been exceeded.");
    expect(env.credentials.entries.size).toBe(0);
    expect(store.loadApiKeys()).toEqual([]);
  });
});

describe("the choice to stream replies", () => {
  const FLAGGED = `"maxTokens":4096,"streamReplies":true,"id":"${ID1}"`;

  it("is stored after maxTokens only when on, and an edit turns it on and off", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input({ streamReplies: false }));
    expect(env.storage.getItem(API_KEYS_ENTRY)).not.toContain("streamReplies");
    expect(store.findApiKey(ID1)).not.toHaveProperty("streamReplies");
    await store.addApiKey(input({ label: "streams", streamReplies: true }));
    expect(env.storage.getItem(API_KEYS_ENTRY)).toContain(FLAGGED.replace(ID1, ID2));
    expect(store.findApiKey(ID2)?.streamReplies).toBe(true);
    expect(store.listKeySummaries().map((summary) => summary.streamReplies)).toEqual([undefined, true]);

    const same = { label: "Work", key: "", baseUrl: "https://x.test/v1", model: "m", rpmLimit: 50, maxTokens: 4096 };
    await store.updateApiKey(ID1, { ...same, streamReplies: true });
    expect(env.storage.getItem(API_KEYS_ENTRY)).toContain(FLAGGED);
    await store.updateApiKey(ID1, { ...same, streamReplies: false });
    expect(env.storage.getItem(API_KEYS_ENTRY)).not.toContain(FLAGGED);
    expect(store.findApiKey(ID1)).not.toHaveProperty("streamReplies");
  });

  it.each([
    ["without the field", ""],
    ["with false", ',"streamReplies":false'],
    ["with a text", ',"streamReplies":"true"'],
  ])("reads a stored record %s as off", async (_name, member) => {
    const env = memoryKeyEnvironment();
    const record = storedRecord(ID1).replace('"maxTokens":2048', `"maxTokens":2048${member}`);
    env.storage.setItem(API_KEYS_ENTRY, `[${record}]`);
    const { store } = await loadedStore(env);
    expect(store.findApiKey(ID1)).not.toHaveProperty("streamReplies");
  });
});

describe("updateApiKey", () => {
  const change = (overrides: Partial<ApiKeyUpdate> = {}): ApiKeyUpdate => ({
    label: "  Renamed  ",
    key: "",
    baseUrl: " https://proxy.test/v1 ",
    model: " claude-sonnet-4-6 ",
    rpmLimit: 12,
    maxTokens: 16384,
    ...overrides,
  });

  it("changes the record in place and keeps its id, times, position, key and active choice", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input({ label: "first" }));
    await store.addApiKey(input({ label: "second", key: "sk-second-0000000002" }));
    env.clock.advance(1000);
    store.markKeyUsed(ID1);
    const stored = JSON.parse(env.storage.getItem(API_KEYS_ENTRY) ?? "");

    const record = await store.updateApiKey(ID1, change());
    expect(record).toMatchObject({ id: ID1, label: "Renamed", key: "sk-ant-0123456789", model: "claude-sonnet-4-6" });
    // The same members in the same order; only the edited values differ.
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBe(
      JSON.stringify([
        {
          ...stored[0],
          label: "Renamed",
          baseUrl: "https://proxy.test/v1",
          model: "claude-sonnet-4-6",
          rpmLimit: 12,
          maxTokens: 16384,
        },
        stored[1],
      ]),
    );
    expect(env.credentials.entries).toEqual(
      new Map([
        [ID1, "sk-ant-0123456789"],
        [ID2, "sk-second-0000000002"],
      ]),
    );
    expect(env.storage.getItem(ACTIVE_KEY_ENTRY)).toBe(ID1);
  });

  it("replaces the key, without the white space of a paste, in the credential store only", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input());
    await store.updateApiKey(ID1, change({ key: " sk-ant-new-9999999999\r\n" }));
    expect(env.credentials.entries.get(ID1)).toBe("sk-ant-new-9999999999");
    expect(store.findApiKey(ID1)?.key).toBe("sk-ant-new-9999999999");
    expect(store.listKeySummaries()[0].keyPreview).toBe("sk-a\u20269999");
    // Only white space is no new key: the stored one stays.
    await store.updateApiKey(ID1, change({ key: " \n" }));
    expect(env.credentials.entries.get(ID1)).toBe("sk-ant-new-9999999999");
    expect(env.storage.getItem(API_KEYS_ENTRY)).not.toContain("sk-ant");
  });

  it("keeps a key stored inline by an older version as it stands, and moves it out when replaced", async () => {
    const env = memoryKeyEnvironment();
    env.storage.setItem(API_KEYS_ENTRY, `[${inlineRecord(ID1, "sk-old-inline-1")}]`);
    // The credential store refuses the move at load, so the key stays inline.
    const { store } = await loadedStore({ ...env, credentials: failingCredentials({ set: "locked" }) });
    await store.updateApiKey(ID1, change({ label: "Old" }));
    expect(env.storage.getItem(API_KEYS_ENTRY)).toContain(`"key":"sk-old-inline-1"`);
    expect(store.findApiKey(ID1)?.key).toBe("sk-old-inline-1");

    const { store: unlocked } = await loadedStore({ ...env, storage: env.storage });
    await unlocked.updateApiKey(ID1, change({ key: "sk-typed-new-0001" }));
    expect(env.storage.getItem(API_KEYS_ENTRY)).not.toContain("sk-");
    expect(env.credentials.entries.get(ID1)).toBe("sk-typed-new-0001");
    expect(unlocked.findApiKey(ID1)?.key).toBe("sk-typed-new-0001");
  });

  it.each([
    ["a stored key", "sk-ant-0123456789", new Map([[ID1, "sk-ant-0123456789"]])],
    ["no key", "", new Map()],
  ])(
    "puts %s back when the local store refuses the edit, and fails with its message",
    async (_, key, entries) => {
      const env = memoryKeyEnvironment();
      const full = new RefusingStorage();
      const { store: writer } = await loadedStore({ ...env, storage: env.storage });
      await writer.addApiKey(input({ key }));
      full.setItemUnrefused(API_KEYS_ENTRY, env.storage.getItem(API_KEYS_ENTRY) ?? "");
      const { store } = await loadedStore({ ...env, storage: full });

      await expect(store.updateApiKey(ID1, change({ key: "sk-typed-new-0001" }))).rejects.toThrow(
        "The quota has been exceeded.",
      );
      expect(env.credentials.entries).toEqual(entries);
      expect(store.findApiKey(ID1)).toMatchObject({ key, label: "Work" });
    },
  );

  it("fails with the credential store's error and changes nothing", async () => {
    const env = memoryKeyEnvironment();
    const { store: writer } = await loadedStore(env);
    await writer.addApiKey(input());
    const before = env.storage.getItem(API_KEYS_ENTRY);
    const { store } = await loadedStore({ ...env, credentials: failingCredentials({ set: "Keyring locked" }) });
    await expect(store.updateApiKey(ID1, change({ key: "sk-typed-new-0001" }))).rejects.toThrow("Keyring locked");
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBe(before);
  });

  it("fails for a key that is no longer stored, writing nothing", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await expect(store.updateApiKey(ID1, change({ key: "sk-typed-new-0001" }))).rejects.toThrow(KEY_GONE);
    expect(env.storage.length).toBe(0);
    expect(env.credentials.entries.size).toBe(0);
  });
});

describe("what a model list says of the key's model, and the max_completion_tokens switch", () => {
  const LIMITS = { contextWindow: 1000000, outputLimit: 128000, shutdownDate: "2027-01-14" };
  const members = (env: ReturnType<typeof memoryKeyEnvironment>) =>
    Object.keys(JSON.parse(env.storage.getItem(API_KEYS_ENTRY) as string)[0]);

  it("are stored after the existing members, lastUsedAt keeping its place before them", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input({ limits: LIMITS }));
    store.rememberMaxTokensMember(ID1, { model: "claude-sonnet-4-20250514", baseUrl: "https://api.anthropic.com/v1" });
    store.markKeyUsed(ID1);
    expect(members(env).slice(6)).toEqual([
      "id",
      "createdAt",
      "lastUsedAt",
      "contextWindow",
      "outputLimit",
      "shutdownDate",
      "maxTokensMember",
    ]);
    expect(store.findApiKey(ID1)).toMatchObject({ ...LIMITS, maxTokensMember: "max_completion_tokens" });
    expect(store.listKeySummaries()[0]).toMatchObject(LIMITS);
  });

  it.each([
    ["another model", { model: "claude-sonnet-5-5" }, {}],
    ["another base URL", { baseUrl: "https://proxy.test/v1" }, {}],
    ["the same model and base URL", {}, LIMITS],
  ])("an edit to %s keeps what was learnt only for the same model at the same address", async (_, edit, kept) => {
    const { store } = await loadedStore(memoryKeyEnvironment());
    const record = await store.addApiKey(input({ limits: LIMITS }));
    store.rememberMaxTokensMember(ID1, record);
    await store.updateApiKey(ID1, { ...record, label: "Renamed", key: "", ...edit });
    const after = store.findApiKey(ID1)!;
    expect({ contextWindow: after.contextWindow, outputLimit: after.outputLimit, shutdownDate: after.shutdownDate })
      .toEqual({ contextWindow: undefined, outputLimit: undefined, shutdownDate: undefined, ...kept });
    expect(after.maxTokensMember).toBe(Object.keys(kept).length > 0 ? "max_completion_tokens" : undefined);
  });

  it("an edit that brings limits replaces them whole", async () => {
    const { store } = await loadedStore(memoryKeyEnvironment());
    const record = await store.addApiKey(input({ limits: LIMITS }));
    await store.updateApiKey(ID1, { ...record, key: "", limits: { outputLimit: 64000 } });
    expect(store.findApiKey(ID1)).not.toHaveProperty("contextWindow");
    expect(store.findApiKey(ID1)).toMatchObject({ outputLimit: 64000 });
  });

  it("a list or a refusal that answers after the key moved to another model changes nothing", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    const record = await store.addApiKey(input());
    await store.updateApiKey(ID1, { ...record, key: "", model: "claude-sonnet-5-5" });
    const before = env.storage.getItem(API_KEYS_ENTRY);
    store.saveModelLimits(ID1, record, LIMITS);
    store.rememberMaxTokensMember(ID1, record);
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBe(before);

    store.saveModelLimits(ID1, { ...record, model: "claude-sonnet-5-5" }, { outputLimit: 128000 });
    expect(store.findApiKey(ID1)).toMatchObject({ outputLimit: 128000 });
  });

  it("reads only whole positive counts, real days and the one member name; a record without them reads as before", async () => {
    const env = memoryKeyEnvironment();
    const record = JSON.parse(storedRecord(ID1));
    env.storage.setItem(
      API_KEYS_ENTRY,
      JSON.stringify([
        { ...record, contextWindow: -1, outputLimit: "8192", shutdownDate: "2026-02-30", maxTokensMember: "max_tokens" },
        { ...JSON.parse(storedRecord(ID2)), contextWindow: 131072, outputLimit: 1.5, shutdownDate: "2026-12-11" },
      ]),
    );
    const { store } = await loadedStore(env);
    const [first, second] = store.loadApiKeys();
    for (const name of ["contextWindow", "outputLimit", "shutdownDate", "maxTokensMember"]) {
      expect(first).not.toHaveProperty(name);
    }
    expect(second).toMatchObject({ contextWindow: 131072, shutdownDate: "2026-12-11" });
    expect(second).not.toHaveProperty("outputLimit");
  });
});

describe("the active key", () => {
  it("follows the stored choice, the first record implicitly, or none", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input({ label: "a" }));
    await store.addApiKey(input({ label: "b" }));

    store.setActiveKey(ID2);
    expect(env.storage.getItem(ACTIVE_KEY_ENTRY)).toBe(ID2);
    expect(store.getActiveKey()?.label).toBe("b");

    env.storage.setItem(ACTIVE_KEY_ENTRY, "");
    expect(store.getActiveKey()?.label).toBe("a");

    store.setActiveKey("no-such-id");
    expect(store.getActiveKey()).toBeUndefined();
  });

  it("passes to the first remaining key when the active one is deleted, without writing it", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input({ label: "a" }));
    await store.addApiKey(input({ label: "b" }));
    await store.addApiKey(input({ label: "c" }));

    await store.deleteApiKey(ID1);
    expect(env.storage.getItem(ACTIVE_KEY_ENTRY)).toBeNull();
    expect(store.getActiveKey()?.label).toBe("b");
    expect(env.storage.getItem(ACTIVE_KEY_ENTRY)).toBeNull();
    expect(env.credentials.entries.has(ID1)).toBe(false);

    await store.addApiKey(input({ label: "d" }));
    expect(store.getActiveKey()?.label).toBe("d");
  });

  it("stays chosen when another key is deleted", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input({ label: "a" }));
    await store.addApiKey(input({ label: "b" }));
    store.setActiveKey(ID2);
    await store.deleteApiKey(ID1);
    expect(env.storage.getItem(ACTIVE_KEY_ENTRY)).toBe(ID2);
    expect(store.loadApiKeys().map((record) => record.label)).toEqual(["b"]);
  });
});

describe("keys stored inline by an earlier version", () => {
  it("never fail the start when the local store refuses the move; the failure is kept to show", async () => {
    const env = memoryKeyEnvironment();
    const stored = `[${inlineRecord(ID1, "sk-old-secret")}]`;
    env.storage.setItem(API_KEYS_ENTRY, stored);
    const full = new RefusingStorage();
    full.setItemUnrefused(API_KEYS_ENTRY, stored);

    const { store } = await loadedStore({ ...env, storage: full });
    expect(store.loadFailure()).toBe(
      "Could not remove the API keys kept in the local store: The quota has been exceeded.",
    );
    expect(store.getActiveKey()?.key).toBe("sk-old-secret");
    expect(env.credentials.entries.get(ID1)).toBe("sk-old-secret");
    expect(full.getItem(API_KEYS_ENTRY)).toBe(stored);

    const { store: fine } = await loadedStore(env);
    expect(fine.loadFailure()).toBeNull();
  });

  it("are read with their key and moved to the credential store", async () => {
    const env = memoryKeyEnvironment();
    env.storage.setItem(API_KEYS_ENTRY, `[${inlineRecord(ID1, " sk-old-secret\n")},${storedRecord(ID2)}]`);
    env.credentials.entries.set(ID2, "sk-kept-secret");
    const { store } = await loadedStore(env);

    expect(env.storage.getItem(API_KEYS_ENTRY)).toBe(`[${storedRecord(ID1)},${storedRecord(ID2)}]`);
    expect(env.credentials.entries.get(ID1)).toBe("sk-old-secret");
    expect(store.loadApiKeys().map((record) => record.key)).toEqual(["sk-old-secret", "sk-kept-secret"]);
  });

  it("stay inline, read trimmed, while the credential store refuses them", async () => {
    const env = memoryKeyEnvironment();
    const stored = `[${inlineRecord(ID1, "sk-old-secret\n")}]`;
    env.storage.setItem(API_KEYS_ENTRY, stored);
    const { store } = await loadedStore({ ...env, credentials: failingCredentials({ set: "locked" }) });
    expect(store.getActiveKey()?.key).toBe("sk-old-secret");
    store.markKeyUsed(ID1);
    expect(JSON.parse(env.storage.getItem(API_KEYS_ENTRY) as string)[0].key).toBe("sk-old-secret\n");
  });

  it("stay inline while the credential store refuses them, also through later writes", async () => {
    const env = memoryKeyEnvironment();
    const stored = `[${inlineRecord(ID1, "sk-old-secret")}]`;
    env.storage.setItem(API_KEYS_ENTRY, stored);
    const broken = { ...env, credentials: failingCredentials({ set: "locked" }) };
    const { store } = await loadedStore(broken);
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBe(stored);
    expect(store.getActiveKey()?.key).toBe("sk-old-secret");

    // Writing the list again must not drop a key that exists nowhere else.
    store.markKeyUsed(ID1);
    expect(JSON.parse(env.storage.getItem(API_KEYS_ENTRY) as string)[0].key).toBe("sk-old-secret");

    const { store: later } = await loadedStore(env);
    expect(env.credentials.entries.get(ID1)).toBe("sk-old-secret");
    expect(env.storage.getItem(API_KEYS_ENTRY)).not.toContain("sk-old-secret");
    expect(later.getActiveKey()?.key).toBe("sk-old-secret");
  });
});

it("reads a key stored with white space around it without it, and masks that form", async () => {
  const env = memoryKeyEnvironment();
  env.storage.setItem(API_KEYS_ENTRY, `[${storedRecord(ID1)}]`);
  env.credentials.entries.set(ID1, "sk-pasted-0123456789\n");
  const { store } = await loadedStore(env);
  expect(store.getActiveKey()?.key).toBe("sk-pasted-0123456789");
  expect(store.listKeySummaries()[0].keyPreview).toBe("sk-p\u20266789");
});

it("keeps a record whose key cannot be read, with the empty key", async () => {
  const env = memoryKeyEnvironment();
  env.storage.setItem(API_KEYS_ENTRY, `[${storedRecord(ID1)}]`);
  const { store } = await loadedStore({ ...env, credentials: failingCredentials({ get: "unreachable" }) });
  expect(store.loadApiKeys()).toHaveLength(1);
  expect(store.getActiveKey()?.key).toBe("");
  expect(store.listKeySummaries()[0].keyPreview).toBe("(no key)");
  expect(env.storage.getItem(API_KEYS_ENTRY)).toBe(`[${storedRecord(ID1)}]`);
});

describe("markKeyUsed", () => {
  it("appends lastUsedAt after createdAt and updates it in place", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input());
    env.clock.set(Date.UTC(2025, 5, 6, 7, 8, 9, 10));
    store.markKeyUsed(ID1);
    env.clock.advance(1000);
    store.markKeyUsed(ID1);
    const text = env.storage.getItem(API_KEYS_ENTRY) as string;
    expect(text).toMatch(/"createdAt":"[^"]+","lastUsedAt":"2025-06-06T07:08:10.010Z"}]$/);
    expect(Object.keys(store.listKeySummaries()[0])).toEqual([
      "id",
      "provider",
      "label",
      "baseUrl",
      "model",
      "rpmLimit",
      "maxTokens",
      "keyPreview",
      "createdAt",
      "lastUsedAt",
    ]);
  });

  it("writes nothing for an id that no record has", async () => {
    const { env, store } = await loadedStore(memoryKeyEnvironment());
    await store.addApiKey(input());
    const counting = new CountingStorage(env.storage);
    createKeyStore({ ...env, storage: counting }).markKeyUsed("no-such-id");
    expect(counting.writes).toBe(0);
  });
});

it("hands out summaries without the key", async () => {
  const { store } = await loadedStore(memoryKeyEnvironment());
  await store.addApiKey(input({ key: "  sk-abcdefgh  " }));
  const [summary] = store.listKeySummaries();
  // Stored trimmed, so the preview shows the key's own ends.
  expect(summary).toEqual({
    id: ID1,
    provider: "anthropic",
    label: "Work",
    baseUrl: "https://api.anthropic.com/v1",
    model: "claude-sonnet-4-20250514",
    rpmLimit: 50,
    maxTokens: 4096,
    keyPreview: "sk-a\u2026efgh",
    createdAt: "2025-01-02T03:04:05.678Z",
  });
  expect(JSON.stringify(summary)).not.toContain("abcdefgh");
});

describe("maskKey", () => {
  const bullets = "\u2022".repeat(8);
  it.each([
    [undefined, "(no key)"],
    [null, "(no key)"],
    ["", "(no key)"],
    ["a", bullets],
    [" ", bullets],
    ["12345678", bullets],
    ["123456789", "1234\u20266789"],
    ["sk-ant-api03-abcdefWXYZ", "sk-a\u2026WXYZ"],
    // Four emoji are eight UTF-16 units; five are ten, so the first and last two show.
    ["\u{1F600}".repeat(4), bullets],
    ["\u{1F600}".repeat(5), "\u{1F600}\u{1F600}\u2026\u{1F600}\u{1F600}"],
  ])("of %j is %j", (key, preview) => {
    expect(maskKey(key)).toBe(preview);
  });
});

describe("the run's key store", () => {
  it("reads stored keys as empty until loaded, then answers from the loaded cache", async () => {
    const env = memoryKeyEnvironment();
    env.storage.setItem(API_KEYS_ENTRY, `[${storedRecord(ID1)}]`);
    env.credentials.entries.set(ID1, "sk-from-keychain");
    const store = createKeyStore(env);
    expect(store.getActiveKey()?.key).toBe("");
    await store.load();
    expect(store.getActiveKey()?.key).toBe("sk-from-keychain");
  });

  it("is loaded also when the local store refuses every write", async () => {
    const env = memoryKeyEnvironment();
    const full = new RefusingStorage();
    full.setItemUnrefused(API_KEYS_ENTRY, `[${inlineRecord(ID1, "sk-old-secret")}]`);
    const store = createKeyStore({ ...env, storage: full });
    await expect(store.load()).resolves.toBeUndefined();
    expect(store.getActiveKey()?.key).toBe("sk-old-secret");
    expect(store.loadFailure()).toMatch(/The quota has been exceeded\.$/);
  });
});

function failingCredentials(failures: { get?: string; set?: string }): CredentialStore {
  const fail = (text: string | undefined) =>
    text === undefined ? undefined : Promise.reject(new Error(text));
  return {
    get: async () => (await fail(failures.get)) ?? null,
    set: async () => fail(failures.set),
    delete: async () => undefined,
  };
}

/** A local store that is full: every write is refused as the web view's store refuses it. */
class RefusingStorage extends MemoryStorage {
  override setItem(): void {
    throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
  }
  /** Puts what an earlier run left, before the store became full. */
  setItemUnrefused(key: string, value: string): void {
    super.setItem(key, value);
  }
}

class CountingStorage extends MemoryStorage {
  writes = 0;
  constructor(private readonly inner: Storage) {
    super();
  }
  override getItem(key: string): string | null {
    return this.inner.getItem(key);
  }
  override setItem(key: string, value: string): void {
    this.writes++;
    this.inner.setItem(key, value);
  }
  override removeItem(key: string): void {
    this.writes++;
    this.inner.removeItem(key);
  }
}
