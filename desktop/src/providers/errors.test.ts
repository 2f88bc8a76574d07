import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startProviders, type Providers, type ScriptItem } from "../../../tools/providers/server.mjs";
import { callAnthropic, callGemini, callOpenAiCompatible, type ChatClient, type ChatKey } from "./clients";
import { PLAN_TOO_SMALL, ProviderError } from "./errors";

let providers: Providers;

beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());
beforeEach(() => providers.reset());

const NOW = Date.parse("Wed, 16 Dec 2026 10:00:00 GMT");

const key = (): ChatKey => ({ key: "sk-test-secret-1234", baseUrl: `${providers.url}/v1`, model: "m", maxTokens: 4096 });

async function failureOf(call: ChatClient, item: ScriptItem): Promise<ProviderError> {
  providers.script(item);
  const failure = await call(key(), "s", [{ role: "user", content: "Hi" }], undefined, { now: () => NOW }).catch(
    (error: unknown) => error,
  );
  expect(failure).toBeInstanceOf(ProviderError);
  // Nothing is asked again by itself, whatever the wait.
  expect(providers.requests).toHaveLength(1);
  return failure as ProviderError;
}

const clients: [string, ChatClient][] = [
  ["Anthropic", callAnthropic],
  ["OpenAI-compatible", callOpenAiCompatible],
  ["Gemini", callGemini],
];

describe("a wait the provider names", () => {
  // Every source of a wait, each at the hour and past it: an hour is counted down, anything longer
  // (a typo, a date far off, a hostile server) says to try later and leaves Retry to the user.
  const sources: [string, ScriptItem, ScriptItem][] = [
    [
      "retry-after in seconds",
      { status: 429, message: "Slow down.", retryAfter: 3600 },
      { status: 429, message: "Slow down.", retryAfter: "1000000000000" },
    ],
    [
      "retry-after as a date",
      { status: 429, message: "Slow down.", retryAfter: "Wed, 16 Dec 2026 11:00:00 GMT" },
      { status: 429, message: "Slow down.", retryAfter: "Fri, 01 Jan 9999 00:00:00 GMT" },
    ],
    [
      "the message's words",
      { status: 429, message: "Slow down. Please try again in 59m59.5s" },
      { status: 429, message: "Slow down. Please try again in 99999h" },
    ],
    [
      "a number too long to write",
      { status: 503, message: "Busy.", retryAfter: 3600 },
      { status: 503, message: "Busy.", retryAfter: "9".repeat(400) },
    ],
  ];

  describe.each(clients)("%s", (_name, call) => {
    it.each(sources)("from %s: an hour is counted down", async (_source, hour) => {
      const failure = await failureOf(call, hour);
      expect(failure.message).toMatch(/ Try again in 3,600 s\.$/);
      expect(failure.retryAfterSeconds).toBe(3600);
    });

    it.each(sources)("from %s: longer says to try later and names no wait", async (_source, _hour, longer) => {
      const failure = await failureOf(call, longer);
      expect(failure.message).toMatch(/^(Slow down|Busy)\..* Try again later\.$/);
      expect(failure.message).not.toMatch(/Try again in/);
      expect(failure.retryAfterSeconds).toBeUndefined();
    });
  });

  it("Gemini: from RetryInfo too", async () => {
    const hour = await failureOf(callGemini, { status: 429, message: "Quota exceeded.", retryDelay: "3600s" });
    expect(hour.retryAfterSeconds).toBe(3600);
    providers.reset();
    const longer = await failureOf(callGemini, { status: 429, message: "Quota exceeded.", retryDelay: "86400.5s" });
    expect(longer.message).toBe("Quota exceeded. Try again later.");
    expect(longer.retryAfterSeconds).toBeUndefined();
  });
});

describe("Groq's 413 for a request larger than the plan allows per minute", () => {
  it("says to lower the key's Max tokens, in place of the provider's text", async () => {
    const failure = await failureOf(callOpenAiCompatible, { planLimit: 8000 });
    expect(failure.message).toBe(
      "This request is larger than the key's plan allows per minute. Lower Max tokens for this key in Keys & Settings.",
    );
    expect(failure.message).toBe(PLAN_TOO_SMALL);
    expect([failure.status, failure.retryAfterSeconds]).toEqual([413, undefined]);
  });

  it("leaves another server's 413 as it stands", async () => {
    const failure = await failureOf(callOpenAiCompatible, { status: 413, message: "Payload Too Large" });
    expect(failure.message).toBe("Payload Too Large");
  });
});
