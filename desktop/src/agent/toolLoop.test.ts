import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, toolResults, type Providers } from "../../../tools/providers/server.mjs";
import type { ApiKeyRecord } from "../keys/keyStore";
import { createRateLimiter } from "../keys/rateLimiter";
import { REQUEST_STOPPED } from "../providers/clients";
import { rateLimitMessage } from "../providers/sendChat";
import { createToolSender } from "../providers/toolSender";
import { FakeCore } from "../test/fakeCore";
import type { SearchAnswer, ToolFiles } from "./projectTools";
import {
  MAX_ROUNDS,
  NOT_RUN,
  RESULTS_LIMIT_REACHED,
  resultLimitFor,
  roundsOfView,
  runToolLoop,
  type LoopView,
  type ToolLoopRequest,
} from "./toolLoop";

let providers: Providers;
beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());

const ROOT = "/p";
const START = 1_700_000_000_000;
let core: FakeCore;
let clock: number;
let hangingSearch: boolean;

beforeEach(() => {
  providers.reset();
  clock = START;
  hangingSearch = false;
  core = new FakeCore().project(ROOT, { "a.txt": "alpha\n", "b.txt": "beta\n" });
  core.handle("search_project_files", (args) =>
    hangingSearch ? new Promise(() => {}) : ({ matches: [], truncated: false, filesSearched: 2, filesSkipped: 0, id: args.id } as SearchAnswer),
  );
  core.handle("cancel_search", () => null);
});

function files(): ToolFiles {
  return {
    listProjectFiles: (root, maxDepth) => core.bridge.listProjectFiles(root, maxDepth),
    readProjectFile: (root, relative) => core.bridge.readProjectFile(root, relative),
    searchProjectFiles: (root, request) => core.page.invoke("search_project_files", { root, ...request }) as Promise<SearchAnswer>,
    cancelSearch: (id) => core.page.invoke("cancel_search", { id }),
  };
}

function key(provider: string, overrides: Partial<ApiKeyRecord> = {}): ApiKeyRecord {
  return {
    provider,
    label: "k",
    key: "sk-1",
    baseUrl: `${providers.url}/v1`,
    model: "m",
    rpmLimit: 100,
    maxTokens: 1000,
    id: "key-1",
    createdAt: "2026-01-01T00:00:00.000Z",
    ...overrides,
  };
}

function loop(overrides: Partial<ToolLoopRequest> = {}, record = key("anthropic"), limiter = createRateLimiter(() => clock)) {
  const views: LoopView[] = [];
  const used: string[] = [];
  const send = createToolSender({
    keys: { markKeyUsed: (id) => used.push(id) },
    limiter,
    now: () => clock,
    sleep: async (milliseconds) => {
      clock += milliseconds;
    },
  });
  const outcome = runToolLoop({
    key: record,
    system: "s",
    messages: [{ role: "user", content: "Look." }],
    send,
    context: { files: files(), root: ROOT, attached: new Set() },
    onView: (view) => views.push(view),
    ...overrides,
  });
  return { outcome, views, used };
}

const read = (path: string) => ({ name: "read_file", input: { path } });

describe("a turn with looks", () => {
  it.each(["anthropic", "gemini", "openai", "groq"])(
    "%s: runs each call in order, sends the results back, and ends with the reply that asks for none",
    async (provider) => {
      providers.script(
        { text: "Reading.", calls: [read("a.txt"), read("b.txt")], thinking: true, usage: { input: 10, output: 2 } },
        { calls: [{ name: "list_files", input: {} }], thinking: true, usage: { input: 30, output: 3 } },
        { text: "Done.", usage: { input: 50, output: 4 } },
      );
      const { outcome, views, used } = loop({}, key(provider));
      const { reply, rounds, usage, lastInput } = await outcome;
      expect(reply.text).toBe("Done.");
      expect(rounds.map((round) => round.looks.map((look) => look.summary))).toEqual([
        ["Read a.txt · 1 line", "Read b.txt · 1 line"],
        ["Listed the project · 2 entries"],
      ]);
      expect(usage).toMatchObject({ input: 90, output: 9 });
      expect([lastInput, used.length]).toEqual([50, 3]);
      // Each result is sent exactly as the look gave it.
      const format = provider === "openai" ? "responses" : provider === "groq" ? "openai" : provider;
      const sent = toolResults(format as "anthropic", JSON.parse(providers.requests[2].body));
      expect(sent.map((result) => result.content)).toEqual(["   1│ alpha", "   1│ beta", "a.txt\nb.txt"]);
      // The rows saw each call start and end, and a new request after each round.
      expect(views.map((view) => [view.request, view.rounds.length, view.running?.looks.length])).toEqual([
        [1, 0, 0],
        [1, 0, 1],
        [1, 0, 2],
        [2, 1, undefined],
        [2, 1, 0],
        [2, 1, 1],
        [3, 2, undefined],
      ]);
    },
  );

  it("gives a Gemini call without an id one of the turn's own", async () => {
    providers.script({ calls: [read("a.txt"), read("b.txt")] }, "Done.");
    const { rounds } = await loop({}, key("gemini")).outcome;
    expect(rounds[0].calls.map((call) => call.id)).toEqual(["call_1_1", "call_1_2"]);
  });

  it("ends the turn with a reply cut at the cap, whatever it asked for", async () => {
    providers.script({ text: "Partial", calls: [read("a.txt")], cutOff: true });
    const { reply, rounds } = await loop().outcome;
    expect([reply.text, reply.cutOff, rounds.length]).toEqual(["Partial", true, 0]);
  });
});

describe("the limits", () => {
  it(`stops after ${MAX_ROUNDS} rounds, without running the next reply's calls`, async () => {
    providers.setDefault({ calls: [read("a.txt")] });
    const { reply, rounds, tooManyRounds } = await loop().outcome;
    expect([rounds.length, tooManyRounds, reply.calls.length]).toEqual([MAX_ROUNDS, true, 1]);
    expect(providers.requests).toHaveLength(MAX_ROUNDS + 1);
  });

  it("answers the call that would pass the result budget with the limit's text, and the calls after it too", async () => {
    providers.script({ calls: [read("a.txt"), read("b.txt"), { name: "list_files", input: {} }] }, "Done.");
    // "   1│ alpha" is 13 bytes in UTF-8, "   1│ beta" 12.
    const { rounds } = await loop({ resultLimit: 26 }).outcome;
    expect(rounds[0].results.map((result) => [result.content, result.isError])).toEqual([
      ["   1│ alpha", false],
      ["   1│ beta", false],
      [RESULTS_LIMIT_REACHED, true],
    ]);
    expect(rounds[0].looks[2].summary).toBe("Listed the project");
  });

  it.each([
    [undefined, 262_144],
    [8192, 8192],
    [2_000_000, 262_144],
  ])("takes a quarter of a context window of %s tokens when smaller: %s bytes", (window, bytes) => {
    expect(resultLimitFor(window)).toBe(bytes);
  });
});

describe("the key's budget", () => {
  it("fails the first request on a full budget, as any send does", async () => {
    const record = key("anthropic", { rpmLimit: 1 });
    const limiter = createRateLimiter(() => clock);
    limiter.admitRequest(record);
    await expect(loop({}, record, limiter).outcome).rejects.toThrow(rateLimitMessage(1));
    expect(providers.requests).toHaveLength(0);
  });

  it("waits for the next admitted moment between rounds, showing the seconds left", async () => {
    providers.script({ calls: [read("a.txt")] }, "Done.");
    const { outcome, views } = loop({}, key("anthropic", { rpmLimit: 1 }));
    expect((await outcome).reply.text).toBe("Done.");
    const waits = views.map((view) => view.waitSeconds).filter((seconds) => seconds !== undefined);
    expect(waits[0]).toBe(60);
    expect(waits.at(-1)).toBe(1);
    expect(views.at(-1)?.waitSeconds).toBeUndefined();
    expect(clock - START).toBe(60_000);
  });
});

describe("Stop", () => {
  it("during a call ends the turn, cancels the search, and keeps the finished looks as history", async () => {
    providers.script({ calls: [read("a.txt"), { name: "search_files", input: { query: "x" } }, read("b.txt")] });
    hangingSearch = true;
    const stop = new AbortController();
    const { outcome, views } = loop({ signal: stop.signal });
    await expect.poll(() => core.calls("search_project_files").length).toBe(1);
    stop.abort();
    await expect(outcome).rejects.toThrow(REQUEST_STOPPED);
    expect(core.calls("cancel_search")).toHaveLength(1);
    const [round] = roundsOfView(views.at(-1)!);
    expect(round.results.map((result) => result.content)).toEqual(["   1│ alpha", NOT_RUN, NOT_RUN]);
    expect(round.looks.map((look) => look.summary)).toEqual(["Read a.txt · 1 line", 'Searched "x"', "Read b.txt"]);
  });

  it("during a request ends the turn", async () => {
    providers.script({ calls: [read("a.txt")] }, { hang: true });
    const stop = new AbortController();
    const { outcome, views } = loop({ signal: stop.signal });
    await expect.poll(() => providers.requests.length).toBe(2);
    stop.abort();
    await expect(outcome).rejects.toThrow(REQUEST_STOPPED);
    expect(roundsOfView(views.at(-1)!)).toHaveLength(1);
  });
});
