import { describe, expect, it } from "vitest";
import { createRateLimiter } from "./rateLimiter";
import { testClock } from "../test/keyEnvironment";

const START = 1_700_000_000_000;

function limiter() {
  const clock = testClock(START);
  return { clock, limiter: createRateLimiter(clock.now) };
}

describe("admitRequest", () => {
  it("admits fifty in a minute, refuses the fifty-first, and frees a place at exactly 60,000 ms", () => {
    const { clock, limiter: rate } = limiter();
    const key = { id: "k", rpmLimit: 50 };
    for (let i = 0; i < 50; i++) {
      expect(rate.admitRequest(key)).toBe(true);
      clock.advance(1000);
    }
    clock.set(START + 59_999);
    expect(rate.admitRequest(key)).toBe(false);
    expect(rate.countRecentRequests(key)).toBe(50);
    // The refusal did not count and did not push the wait back.
    clock.set(START + 60_000);
    expect(rate.countRecentRequests(key)).toBe(49);
    expect(rate.admitRequest(key)).toBe(true);
    expect(rate.admitRequest(key)).toBe(false);
  });

  it("with a limit of one admits one request per 60,000 ms", () => {
    const { clock, limiter: rate } = limiter();
    const key = { id: "k", rpmLimit: 1 };
    const seen = [0, 1, 59_999, 60_000, 60_001, 119_999, 120_000].map((offset) => {
      clock.set(START + offset);
      return rate.admitRequest(key);
    });
    expect(seen).toEqual([true, false, false, true, false, false, true]);
  });

  it("keeps separate budgets for two keys of the same provider", () => {
    const { limiter: rate } = limiter();
    const first = { id: "a", rpmLimit: 1 };
    const second = { id: "b", rpmLimit: 1 };
    expect(rate.admitRequest(first)).toBe(true);
    expect(rate.admitRequest(second)).toBe(true);
    expect(rate.admitRequest(first)).toBe(false);
    expect([rate.countRecentRequests(first), rate.countRecentRequests(second)]).toEqual([1, 1]);
  });

  it("drops times later than now after the clock was set back, so the key is not blocked", () => {
    const { clock, limiter: rate } = limiter();
    const key = { id: "k", rpmLimit: 2 };
    expect(rate.admitRequest(key)).toBe(true);
    expect(rate.admitRequest(key)).toBe(true);
    expect(rate.admitRequest(key)).toBe(false);

    clock.set(START - 3_600_000);
    expect(rate.countRecentRequests(key)).toBe(0);
    expect(rate.admitRequest(key)).toBe(true);
    // A time equal to now is not in the future: it counts.
    expect(rate.countRecentRequests(key)).toBe(1);
    clock.set(START - 3_600_000 + 1);
    expect(rate.admitRequest(key)).toBe(true);
    expect(rate.admitRequest(key)).toBe(false);
  });

  it("reads the limit from the record it is handed", () => {
    const { limiter: rate } = limiter();
    expect(rate.admitRequest({ id: "k", rpmLimit: 1 })).toBe(true);
    expect(rate.admitRequest({ id: "k", rpmLimit: 1 })).toBe(false);
    expect(rate.admitRequest({ id: "k", rpmLimit: 2 })).toBe(true);
  });
});

describe("nextAdmission", () => {
  it.each([
    ["a key under its limit", 3, [0, 1000], 5000, START + 5000],
    ["a full key: when the oldest admission leaves the minute", 2, [0, 1000], 5000, START + 60_000],
    ["a full key whose oldest has left at this very moment", 2, [0, 1000], 60_000, START + 60_000],
    ["a key over a limit lowered since: when enough have left", 1, [0, 1000, 2000], 5000, START + 62_000],
  ])("names %s", (_name, rpmLimit, admittedAt, asked, expected) => {
    const { clock, limiter: rate } = limiter();
    for (const at of admittedAt) {
      clock.set(START + at);
      rate.admitRequest({ id: "k", rpmLimit: 3 });
    }
    clock.set(START + asked);
    expect(rate.nextAdmission({ id: "k", rpmLimit })).toBe(expected);
    // What it names is what admitRequest does.
    clock.set(expected - 1);
    if (expected > START + asked) expect(rate.admitRequest({ id: "k", rpmLimit })).toBe(false);
    clock.set(expected);
    expect(rate.admitRequest({ id: "k", rpmLimit })).toBe(true);
  });
});

it("starts every key at zero", () => {
  const { limiter: rate } = limiter();
  expect(rate.countRecentRequests({ id: "never-used" })).toBe(0);
});
