import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import type { ApiKeyRecord } from "../keys/keyStore";
import { createRateLimiter } from "../keys/rateLimiter";
import { REQUEST_STOPPED } from "./clients";
import { rateLimitMessage } from "./sendChat";
import { createToolSender } from "./toolSender";

let providers: Providers;
beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());
beforeEach(() => providers.reset());

const START = 1_700_000_000_000;

function setup(rpmLimit = 1) {
  let clock = START;
  const used: string[] = [];
  const pauses: number[] = [];
  const limiter = createRateLimiter(() => clock);
  const sendTools = createToolSender({
    keys: { markKeyUsed: (id) => used.push(id) },
    limiter,
    now: () => clock,
    // The clock moves by the pause, at once.
    sleep: async (milliseconds, signal) => {
      if (signal?.aborted) throw new Error(REQUEST_STOPPED);
      pauses.push(milliseconds);
      clock += milliseconds;
    },
  });
  const record: ApiKeyRecord = {
    provider: "groq",
    label: "k",
    key: "sk-1",
    baseUrl: `${providers.url}/v1`,
    model: "m",
    rpmLimit,
    maxTokens: 100,
    id: "key-1",
    createdAt: "2026-01-01T00:00:00.000Z",
  };
  return { sendTools, record, used, pauses, advance: (ms: number) => (clock += ms) };
}

const send = (sender: ReturnType<typeof setup>, options: { onWait?: (seconds: number) => void } = {}, signal?: AbortSignal) =>
  sender.sendTools(sender.record, "s", [{ role: "user", content: "hi" }], signal, { tools: [], ...options });

describe("the tool sender", () => {
  it("fails at once on a full budget when the turn does not wait", async () => {
    const sender = setup();
    await send(sender);
    await expect(send(sender)).rejects.toThrow(rateLimitMessage(1));
    expect([sender.used, providers.requests.length]).toEqual([["key-1"], 1]);
  });

  it("waits out a full budget second by second, then sends and counts the request", async () => {
    const sender = setup();
    await send(sender);
    sender.advance(57_500);
    const shown: number[] = [];
    const reply = await send(sender, { onWait: (seconds) => shown.push(seconds) });
    expect(reply.format).toBe("chat");
    expect(shown).toEqual([3, 2, 1, 0]);
    expect(sender.pauses).toEqual([1000, 1000, 500]);
    expect([sender.used, providers.requests.length]).toEqual([["key-1", "key-1"], 2]);
  });

  it("ends a wait on Stop without sending", async () => {
    const sender = setup();
    await send(sender);
    const stop = new AbortController();
    const waiting = send(sender, { onWait: () => stop.abort() }, stop.signal);
    await expect(waiting).rejects.toThrow(REQUEST_STOPPED);
    expect(providers.requests).toHaveLength(1);
  });

  it("asks again with max_completion_tokens when the model refuses max_tokens, and remembers it", async () => {
    const sender = setup(10);
    sender.record.model = "gpt-5-mini";
    await send(sender);
    await send(sender);
    expect(providers.requests.map((request) => Object.keys(JSON.parse(request.body))[1])).toEqual([
      "max_tokens",
      "max_completion_tokens",
      "max_completion_tokens",
    ]);
    expect(sender.used).toHaveLength(3);
  });

  it("sends max_completion_tokens at once for a key that keeps the switch", async () => {
    const sender = setup(10);
    await sender.sendTools({ ...sender.record, maxTokensMember: "max_completion_tokens" } as typeof sender.record, "s", [], undefined, {
      tools: [],
    });
    expect(Object.keys(JSON.parse(providers.requests[0].body))[1]).toBe("max_completion_tokens");
  });
});
