// The UI's outside effects besides HTTP and the project commands. Logic modules take them from
// here so tests can put in-memory ones in place; HTTP is never replaced (tests run real servers).
import { systemCredentialStore, type CredentialStore } from "./bridge/credentials";

export interface UiEnvironment {
  /** The web view's persistent local store. */
  storage: Storage;
  credentials: CredentialStore;
  /** Milliseconds since the Unix epoch. */
  now: () => number;
  /** A random version 4 UUID in its 36-character lower-case form. */
  uuid: () => string;
}

/** The system's clock, for whatever is not handed another. */
export const wallClock = (): number => Date.now();

export function systemEnvironment(): UiEnvironment {
  return {
    storage: window.localStorage,
    credentials: systemCredentialStore,
    now: wallClock,
    uuid: () => crypto.randomUUID(),
  };
}

/** An in-memory Storage with the same behaviour as the web view's. */
export class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
  }
  getItem(key: string): string | null {
    return this.items.has(key) ? (this.items.get(key) as string) : null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
}
