// In-memory stand-ins for the key store's environment: a settable clock, countable ids, stores.
import { memoryCredentialStore } from "../bridge/credentials";
import { MemoryStorage } from "../env";
import type { KeyStoreEnvironment } from "../keys/keyStore";

export interface TestClock {
  now: () => number;
  set(milliseconds: number): void;
  advance(milliseconds: number): void;
}

export function testClock(start = Date.UTC(2025, 0, 2, 3, 4, 5, 678)): TestClock {
  let current = start;
  return {
    now: () => current,
    set: (milliseconds) => {
      current = milliseconds;
    },
    advance: (milliseconds) => {
      current += milliseconds;
    },
  };
}

/** Ids in the UUID's text form, counting up from …0001, so tests can name them. */
export function sequentialUuids(): () => string {
  let next = 1;
  return () => `00000000-0000-4000-8000-${String(next++).padStart(12, "0")}`;
}

export function memoryKeyEnvironment(clock: TestClock = testClock()) {
  return {
    storage: new MemoryStorage(),
    credentials: memoryCredentialStore(),
    now: clock.now,
    uuid: sequentialUuids(),
    clock,
  } satisfies KeyStoreEnvironment & { clock: TestClock };
}
