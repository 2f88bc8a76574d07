// The run's key store and rate limiter. The shell awaits `initKeyStore()` before the workspace
// shows; from then on the functions below answer at once from the local store and the cache.
import { systemEnvironment } from "../env";
import {
  createKeyStore,
  type ApiKeyInput,
  type ApiKeyRecord,
  type KeyStore,
  type KeyStoreEnvironment,
  type KeySummary,
} from "./keyStore";
import { createRateLimiter, type RateLimiter } from "./rateLimiter";

export { createKeyStore, maskKey, API_KEYS_ENTRY, ACTIVE_KEY_ENTRY } from "./keyStore";
export type { ApiKeyInput, ApiKeyRecord, KeyStore, KeyStoreEnvironment, KeySummary } from "./keyStore";
export { createRateLimiter, RATE_WINDOW_MS } from "./rateLimiter";
export type { RateLimiter } from "./rateLimiter";

let currentStore: KeyStore | undefined;
let currentLimiter: RateLimiter = createRateLimiter(() => Date.now());

/** Creates the run's key store, loads the key values into memory, and makes it the one in use. */
export async function initKeyStore(env: KeyStoreEnvironment = systemEnvironment()): Promise<KeyStore> {
  const store = createKeyStore(env);
  await store.load();
  currentStore = store;
  return store;
}

/** The key store in use; fails until `initKeyStore` has completed. */
export function keyStore(): KeyStore {
  if (!currentStore) throw new Error("The key store has not been loaded yet");
  return currentStore;
}

/** Starts the run's rate limiter afresh (every count at zero), with the given clock. */
export function resetRateLimiter(now: () => number = () => Date.now()): RateLimiter {
  currentLimiter = createRateLimiter(now);
  return currentLimiter;
}

export function rateLimiter(): RateLimiter {
  return currentLimiter;
}

/** What went wrong while the key store was loaded at start, if anything. */
export const keyStoreLoadFailure = (): string | null => keyStore().loadFailure();
export const loadApiKeys = (): ApiKeyRecord[] => keyStore().loadApiKeys();
export const saveApiKeys = (records: ApiKeyRecord[]): void => keyStore().saveApiKeys(records);
export const listKeySummaries = (): KeySummary[] => keyStore().listKeySummaries();
export const findApiKey = (id: string): ApiKeyRecord | undefined => keyStore().findApiKey(id);
export const getActiveKey = (): ApiKeyRecord | undefined => keyStore().getActiveKey();
export const setActiveKey = (id: string): void => keyStore().setActiveKey(id);
export const addApiKey = (input: ApiKeyInput): Promise<ApiKeyRecord> => keyStore().addApiKey(input);
export const deleteApiKey = (id: string): Promise<void> => keyStore().deleteApiKey(id);
export const markKeyUsed = (id: string): void => keyStore().markKeyUsed(id);
export const admitRequest = (record: Pick<ApiKeyRecord, "id" | "rpmLimit">): boolean =>
  currentLimiter.admitRequest(record);
export const countRecentRequests = (record: Pick<ApiKeyRecord, "id">): number =>
  currentLimiter.countRecentRequests(record);
