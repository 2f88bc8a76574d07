// Shared set-up for the panel tests: the run's services on in-memory stores, a key that points at
// a provider stand-in, and gates that hold a fake core command until the test lets it go.
import type { AppServices } from "../appServices";
import { MemoryStorage } from "../env";
import type { ApiKeyInput, ApiKeyRecord, KeyStore } from "../keys";
import { memoryKeyEnvironment, type TestClock } from "./keyEnvironment";
import { loadTestServices } from "./services";

/** A local store that can be made to refuse writes, with an error that carries no text. */
export class RefusingStorage extends MemoryStorage {
  refuse = false;

  override setItem(key: string, value: string): void {
    if (this.refuse) throw new Error("");
    super.setItem(key, value);
  }
}

/**
 * A fresh set of services, every request count at zero; no key is stored yet. The key store reads
 * `clock`, which stands still until the test moves it.
 */
export async function freshServices(): Promise<{ services: AppServices; storage: RefusingStorage; clock: TestClock }> {
  const storage = new RefusingStorage();
  const env = memoryKeyEnvironment();
  const services = await loadTestServices({ ...env, storage });
  return { services, storage, clock: env.clock };
}

export function addProviderKey(
  keys: KeyStore,
  providerUrl: string,
  overrides: Partial<ApiKeyInput> = {},
): Promise<ApiKeyRecord> {
  return keys.addApiKey({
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
