import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import type { ApiKeyRecord } from "../keys/keyStore";
import { createRateLimiter } from "../keys/rateLimiter";
import { createChatSender } from "../providers/sendChat";
import { createToolSender } from "../providers/toolSender";
import { FakeCore } from "../test/fakeCore";
import { CANNOT_READ_FILES, createModelAsker, type TurnLooks } from "./lookingTurn";
import { TOOLS_PROMPT_LINE, type SearchAnswer, type ToolFiles } from "./projectTools";
import { MAX_ROUNDS, TOO_MANY_ROUNDS } from "./toolLoop";

let providers: Providers;
beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());
beforeEach(() => providers.reset());

const core = new FakeCore().project("/p", { "a.txt": "alpha\n" });
const files: ToolFiles = {
  listProjectFiles: (root, maxDepth) => core.bridge.listProjectFiles(root, maxDepth),
  readProjectFile: (root, relative) => core.bridge.readProjectFile(root, relative),
  searchProjectFiles: async () => ({ matches: [], truncated: false, filesSearched: 0, filesSkipped: 0 }) as SearchAnswer,
  cancelSearch: async () => null,
};
const looks: TurnLooks = { root: "/p", attached: new Set() };

function record(provider: string, overrides: Partial<ApiKeyRecord> = {}): ApiKeyRecord {
  return {
    provider,
    label: "k",
    key: "sk-1",
    baseUrl: `${providers.url}/v1`,
    model: "m",
    rpmLimit: 1000,
    maxTokens: 500,
    id: "key-1",
    createdAt: "2026-01-01T00:00:00.000Z",
    ...overrides,
  };
}

// Whatever the sender asks of the store besides, it is given: these tests keep no record.
const keys = { markKeyUsed: () => {}, rememberMaxTokensMember: () => {} };

function asker() {
  const limiter = createRateLimiter(() => Date.now());
  return createModelAsker({
    sendChat: createChatSender({ keys, limiter }),
    sendTools: createToolSender({ keys, limiter, now: () => Date.now() }),
    files,
  });
}

const hi = [{ role: "user" as const, content: "Hi" }];
const bodies = () => providers.requests.map((request) => JSON.parse(request.body) as Record<string, unknown>);

describe("asking the model in a turn", () => {
  it.each(["anthropic", "gemini", "openai", "groq"])(
    "%s: a key without the choice sends today's request, byte for byte",
    async (provider) => {
      const key = record(provider);
      providers.script("one", "two");
      await createChatSender({ keys, limiter: createRateLimiter(() => Date.now()) })(key, "s", hi);
      await asker()(key, "s", hi, undefined, undefined, looks);
      const [today, asked] = providers.requests;
      expect([asked.url, asked.body]).toEqual([today.url, today.body]);
    },
  );

  it("a key with the choice declares the tools and adds their line to the system prompt", async () => {
    providers.script({ calls: [{ name: "read_file", input: { path: "a.txt" } }] }, "Done.");
    const answer = await asker()(record("anthropic", { readsProject: true } as Partial<ApiKeyRecord>), "s", hi, undefined, undefined, looks);
    expect(answer.text).toBe("Done.");
    expect(answer.rounds?.map((round) => round.looks.map((look) => look.summary))).toEqual([["Read a.txt · 1 line"]]);
    const [first] = bodies();
    expect(first.system).toBe(`s\n${TOOLS_PROMPT_LINE}`);
    expect((first.tools as { name: string }[]).map((tool) => tool.name)).toEqual(["list_files", "search_files", "read_file"]);
  });

  it("a model that refuses tools gets the turn once more without them, and is not offered them again this run", async () => {
    const ask = asker();
    const key = record("groq", { readsProject: true } as Partial<ApiKeyRecord>);
    providers.script({ refuseTools: true }, "Plain.", "Again.");
    const answer = await ask(key, "s", hi, undefined, undefined, looks);
    expect([answer.text, answer.lookNotice, answer.rounds]).toEqual(["Plain.", CANNOT_READ_FILES, undefined]);
    await ask(key, "s", hi, undefined, undefined, looks);
    expect(bodies().map((body) => "tools" in body)).toEqual([true, false, false]);
    // The second is today's request: the prompt without the tools' line.
    expect((bodies()[1].messages as { content: string }[])[0].content).toBe("s");
    // Another model of the key is asked with tools again.
    providers.script("Other.");
    await ask({ ...key, model: "other" }, "s", hi, undefined, undefined, looks);
    expect("tools" in bodies()[3]).toBe(true);
  });

  it("says so when the model asked to look too often", async () => {
    providers.setDefault({ text: "More.", calls: [{ name: "read_file", input: { path: "a.txt" } }] });
    const answer = await asker()(record("gemini", { readsProject: true } as Partial<ApiKeyRecord>), "s", hi, undefined, undefined, looks);
    expect([answer.text, answer.lookNotice, answer.rounds?.length]).toEqual(["More.", TOO_MANY_ROUNDS, MAX_ROUNDS]);
  });

  it("asks without tools when the turn gives no means to look", async () => {
    providers.script("Plain.");
    await asker()(record("anthropic", { readsProject: true } as Partial<ApiKeyRecord>), "s", hi, undefined, undefined, undefined);
    expect("tools" in bodies()[0]).toBe(false);
  });
});
