// Shared set-up for the panel tests: the run's key store on in-memory stores, a key that points at
// a provider stand-in, and gates that hold a fake core command until the test lets it go.
import { MemoryStorage } from "../env";
import { addApiKey, initKeyStore, resetRateLimiter, type ApiKeyInput, type ApiKeyRecord } from "../keys";
import { memoryKeyEnvironment } from "../keys/testing";

/** A local store that can be made to refuse writes, with an error that carries no text. */
export class RefusingStorage extends MemoryStorage {
  refuse = false;

  override setItem(key: string, value: string): void {
    if (this.refuse) throw new Error("");
    super.setItem(key, value);
  }
}

/** Makes a fresh key store and rate limiter the run's own; no key is stored yet. */
export async function freshKeyStore(): Promise<RefusingStorage> {
  const storage = new RefusingStorage();
  await initKeyStore({ ...memoryKeyEnvironment(), storage });
  resetRateLimiter();
  return storage;
}

export function addProviderKey(
  providerUrl: string,
  overrides: Partial<ApiKeyInput> = {},
): Promise<ApiKeyRecord> {
  return addApiKey({
    provider: "openai",
    label: "test",
    key: "sk-test-0123456789",
    baseUrl: `${providerUrl}/v1`,
    model: "m",
    rpmLimit: 50,
    maxTokens: 1024,
    ...overrides,
  });
}

export interface Gate {
  /** Settles when `open` is called. */
  readonly opened: Promise<void>;
  open(): void;
}

export function gate(): Gate {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => {
    open = resolve;
  });
  return { opened, open };
}
