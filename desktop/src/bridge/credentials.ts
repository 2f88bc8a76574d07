// Secrets (the session token, API keys) live in the platform's credential store, reached through
// the core; never in the local store.
import { invoke } from "./core";

export interface CredentialStore {
  get(account: string): Promise<string | null>;
  set(account: string, secret: string): Promise<void>;
  delete(account: string): Promise<void>;
}

/** The system credential store (Secret Service on Linux, the keychain on macOS). */
export const systemCredentialStore: CredentialStore = {
  get: (account) => invoke<string | null>("plugin:credentials|get", { account }),
  set: async (account, secret) => {
    await invoke<null>("plugin:credentials|set", { account, secret });
  },
  delete: async (account) => {
    await invoke<null>("plugin:credentials|delete", { account });
  },
};

/** An in-memory store, for tests and for a page without a core. */
export function memoryCredentialStore(initial: Record<string, string> = {}): CredentialStore & {
  entries: Map<string, string>;
} {
  const entries = new Map(Object.entries(initial));
  return {
    entries,
    get: async (account) => entries.get(account) ?? null,
    set: async (account, secret) => {
      entries.set(account, secret);
    },
    delete: async (account) => {
      entries.delete(account);
    },
  };
}
