// The user's model-provider keys. Non-secret fields live in the local store under
// "quillon.apiKeys"; each key value lives in the credential store under its record's id.
//
// The local store is read afresh by every operation, so a change made from one panel is seen
// everywhere at once. Only the secret values are held in memory: the credential store is reached
// asynchronously through the core, while `getActiveKey` runs on every redraw of the chat panel and
// has to answer at once. `load` fills that cache when the UI starts; add, update and delete write
// through.
import type { CredentialStore } from "../bridge/credentials";
import { failureText } from "../bridge/errors";
import type { UiEnvironment } from "../env";

export const API_KEYS_ENTRY = "quillon.apiKeys";
export const ACTIVE_KEY_ENTRY = "quillon.activeKeyId";

export interface ApiKeyRecord {
  provider: string;
  label: string;
  /**
   * As entered without white space at either end (a key never holds any); secret, never written
   * to the local store.
   */
  key: string;
  baseUrl: string;
  model: string;
  rpmLimit: number;
  maxTokens: number;
  /** Replies are asked for as server-sent events and shown as they arrive; absent means whole. */
  streamReplies?: true;
  id: string;
  createdAt: string;
  lastUsedAt?: string;
  /** The model may list, search and read the project's files itself; absent means it may not. */
  readsProject?: true;
  // What the provider's model list says of the key's model, stored when that list was read; a
  // member the provider does not send is absent.
  /** The most tokens the model reads in one request (its context window). */
  contextWindow?: number;
  /** The most tokens the model writes in one reply. */
  outputLimit?: number;
  /** The day the provider stops serving the model, "YYYY-MM-DD". */
  shutdownDate?: string;
  /**
   * Present once the key's model refused `max_tokens`: its chat completions requests carry this
   * member instead. Forgotten when the model or the base URL changes.
   */
  maxTokensMember?: "max_completion_tokens";
}

/** The provider's word on a model, as its model list gives it. */
export type ModelLimits = Pick<ApiKeyRecord, "contextWindow" | "outputLimit" | "shutdownDate">;

/** The fields of a new key: the record without what the store gives it. */
export type ApiKeyInput = Omit<
  ApiKeyRecord,
  "id" | "createdAt" | "lastUsedAt" | "streamReplies" | "readsProject" | keyof ModelLimits | "maxTokensMember"
> & {
  /** Stored only when true. */
  streamReplies?: boolean;
  /** Stored only when true. */
  readsProject?: boolean;
  /** What the model list said of the model; none when it was not listed. */
  limits?: ModelLimits;
};

/**
 * What editing a key may change. An empty key keeps the stored one; any other replaces it. The
 * provider, id, creation time and active choice stay. Limits given replace the stored ones; without
 * them the stored ones stay while the model and the base URL do, and go with either.
 */
export type ApiKeyUpdate = Omit<ApiKeyInput, "provider">;

export const KEY_GONE = "This key is no longer stored. Close the form and add it again.";

/** A record as the settings panel shows it: the key only masked. */
export type KeySummary = Omit<ApiKeyRecord, "key"> & { keyPreview: string };

export interface KeyStore {
  /**
   * Reads every stored key value from the credential store into memory and moves keys still
   * stored inline in the local store over to it. Await it once before anything reads a key.
   */
  load(): Promise<void>;
  /**
   * What went wrong while loading, for the settings panel: loading itself never fails, so the app
   * always starts; the keys are then used as read.
   */
  loadFailure(): string | null;
  loadApiKeys(): ApiKeyRecord[];
  /** Throws the local store's own error when it refuses the write. */
  saveApiKeys(records: ApiKeyRecord[]): void;
  listKeySummaries(): KeySummary[];
  findApiKey(id: string): ApiKeyRecord | undefined;
  getActiveKey(): ApiKeyRecord | undefined;
  setActiveKey(id: string): void;
  addApiKey(input: ApiKeyInput): Promise<ApiKeyRecord>;
  /** Changes a record in place, keeping its position in the list; fails with KEY_GONE without it. */
  updateApiKey(id: string, update: ApiKeyUpdate): Promise<ApiKeyRecord>;
  deleteApiKey(id: string): Promise<void>;
  markKeyUsed(id: string): void;
  /**
   * Stores what a fresh model list says of the key's model, replacing what was stored; nothing
   * when the key has meanwhile moved to another model or base URL. Throws the local store's error.
   */
  saveModelLimits(id: string, listedFor: ModelEndpoint, limits: ModelLimits): void;
  /**
   * Remembers that the key's model takes `max_completion_tokens` only; nothing when the key has
   * meanwhile moved to another model or base URL. Throws the local store's error.
   */
  rememberMaxTokensMember(id: string, refusedBy: ModelEndpoint): void;
}

/** Which model, where: what the stored limits and the remembered member belong to. */
export type ModelEndpoint = Pick<ApiKeyRecord, "model" | "baseUrl">;

export type KeyStoreEnvironment = Pick<UiEnvironment, "storage" | "credentials" | "now" | "uuid">;

const BULLETS = "\u2022".repeat(8);

/** The text shown in place of a key. Lengths count UTF-16 code units. */
export function maskKey(key: string | undefined | null): string {
  if (key === undefined || key === null || key === "") return "(no key)";
  if (key.length <= 8) return BULLETS;
  return `${key.slice(0, 4)}\u2026${key.slice(-4)}`;
}

/** ISO 8601 in UTC with milliseconds and the suffix Z. */
export function isoTime(milliseconds: number): string {
  return new Date(milliseconds).toISOString();
}

/** A record as it stands in the local store: everything but the key, possibly an inline key. */
type StoredRecord = Omit<ApiKeyRecord, "key"> & { key?: unknown };

/**
 * The limits worth keeping: whole positive counts and real calendar days. The local store may have
 * been changed by hand, and a provider's list by anyone in between.
 */
export function checkedLimits(limits: { [name in keyof ModelLimits]?: unknown }): ModelLimits {
  const checked: ModelLimits = {};
  if (isCount(limits.contextWindow)) checked.contextWindow = limits.contextWindow;
  if (isCount(limits.outputLimit)) checked.outputLimit = limits.outputLimit;
  if (isCalendarDay(limits.shutdownDate)) checked.shutdownDate = limits.shutdownDate;
  return checked;
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value > 0;
}

function isCalendarDay(value: unknown): value is string {
  if (typeof value !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
  // A day that does not exist (2026-02-30) comes back from Date as another day.
  const day = new Date(`${value}T00:00:00Z`);
  return !Number.isNaN(day.getTime()) && day.toISOString().slice(0, 10) === value;
}

function setLimits(record: ApiKeyRecord, limits: ModelLimits): void {
  delete record.contextWindow;
  delete record.outputLimit;
  delete record.shutdownDate;
  Object.assign(record, checkedLimits(limits));
}

function sameEndpoint(record: ModelEndpoint, other: ModelEndpoint): boolean {
  return record.model === other.model && record.baseUrl === other.baseUrl;
}

export function createKeyStore(env: KeyStoreEnvironment): KeyStore {
  const { storage, credentials } = env;
  // Key values by record id, as read from or written to the credential store during this run.
  const secrets = new Map<string, string>();
  let failureAtLoad: string | null = null;

  function readStoredRecords(): StoredRecord[] {
    let text: string | null;
    try {
      text = storage.getItem(API_KEYS_ENTRY);
    } catch {
      return [];
    }
    if (text === null || text === "") return [];
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return [];
    }
    if (!Array.isArray(value)) return [];
    // An element that is not an object cannot be a record; nothing else about a record is checked.
    return value.filter(
      (item): item is StoredRecord => typeof item === "object" && item !== null && !Array.isArray(item),
    );
  }

  function withKey(stored: StoredRecord): ApiKeyRecord {
    // A key pasted with a line end was once stored with it; the provider never sees it that way.
    const key = (typeof stored.key === "string" ? stored.key : (secrets.get(stored.id) ?? "")).trim();
    const record: ApiKeyRecord = {
      provider: stored.provider,
      label: stored.label,
      key,
      baseUrl: stored.baseUrl,
      model: stored.model,
      rpmLimit: stored.rpmLimit,
      maxTokens: stored.maxTokens,
      id: stored.id,
      createdAt: stored.createdAt,
    };
    // Only true turns it on: a record written by an older version, or by hand, reads as whole replies.
    if (stored.streamReplies === true) record.streamReplies = true;
    // Only true lets the model look: a record without it sends what it always sent.
    if (stored.readsProject === true) record.readsProject = true;
    if (stored.lastUsedAt !== undefined) record.lastUsedAt = stored.lastUsedAt;
    Object.assign(record, checkedLimits(stored));
    // Only the one member the switch knows: anything else sends max_tokens as a new key does.
    if (stored.maxTokensMember === "max_completion_tokens") record.maxTokensMember = stored.maxTokensMember;
    return record;
  }

  function loadApiKeys(): ApiKeyRecord[] {
    return readStoredRecords().map(withKey);
  }

  function saveApiKeys(records: ApiKeyRecord[]): void {
    // A key still stored inline whose move to the credential store has not succeeded yet stays
    // inline; dropping it would lose the key. Nothing is ever put inline that was not there.
    const inlineNow = new Map<string, string>();
    for (const stored of readStoredRecords()) {
      if (typeof stored.key === "string") inlineNow.set(stored.id, stored.key);
    }
    const stored = records.map((record) => {
      const inline = inlineNow.get(record.id);
      const keepInline =
        record.key !== "" && inline?.trim() === record.key && secrets.get(record.id) !== record.key;
      const entry: Record<string, unknown> = { provider: record.provider, label: record.label };
      if (keepInline) entry.key = inline;
      entry.baseUrl = record.baseUrl;
      entry.model = record.model;
      entry.rpmLimit = record.rpmLimit;
      entry.maxTokens = record.maxTokens;
      if (record.streamReplies === true) entry.streamReplies = true;
      entry.id = record.id;
      entry.createdAt = record.createdAt;
      if (record.lastUsedAt !== undefined) entry.lastUsedAt = record.lastUsedAt;
      // After the other members, and only when on, so a key without the choice is stored as before.
      if (record.readsProject === true) entry.readsProject = true;
      // What was learnt of the model, after every member before it, so a record without it is
      // stored as before.
      if (record.contextWindow !== undefined) entry.contextWindow = record.contextWindow;
      if (record.outputLimit !== undefined) entry.outputLimit = record.outputLimit;
      if (record.shutdownDate !== undefined) entry.shutdownDate = record.shutdownDate;
      if (record.maxTokensMember !== undefined) entry.maxTokensMember = record.maxTokensMember;
      return entry;
    });
    storage.setItem(API_KEYS_ENTRY, JSON.stringify(stored));
  }

  async function load(): Promise<void> {
    const stored = readStoredRecords();
    const inline: { id: string; key: string }[] = [];
    for (const record of stored) {
      if (typeof record.key === "string") {
        inline.push({ id: record.id, key: record.key.trim() });
        continue;
      }
      try {
        const secret = await credentials.get(record.id);
        if (secret !== null) secrets.set(record.id, secret.trim());
        else secrets.delete(record.id);
      } catch {
        // The credential store cannot be reached: the record stays listed and its key reads as
        // the empty key for this run. Nothing is written, so the entry is there again next start.
        secrets.delete(record.id);
      }
    }
    if (inline.length === 0) return;
    try {
      for (const { id, key } of inline) {
        if (key !== "") await credentials.set(id, key);
      }
    } catch {
      // The inline keys stay where they are and are used as read; the move is tried again at
      // the next start.
      return;
    }
    for (const { id, key } of inline) secrets.set(id, key);
    // Every key now sits in the credential store and in memory, so writing the list back drops
    // the inline copies.
    try {
      saveApiKeys(loadApiKeys());
    } catch (error) {
      // The local store refused the write (full, for instance): the inline copies stay, and the
      // next write of the list, or the next start, drops them.
      failureAtLoad = `Could not remove the API keys kept in the local store: ${failureText(error) ?? "the write was refused"}`;
    }
  }

  function findApiKey(id: string): ApiKeyRecord | undefined {
    return loadApiKeys().find((record) => record.id === id);
  }

  function storedActiveId(): string | null {
    try {
      return storage.getItem(ACTIVE_KEY_ENTRY);
    } catch {
      return null;
    }
  }

  function getActiveKey(): ApiKeyRecord | undefined {
    const chosen = storedActiveId();
    if (chosen !== null && chosen !== "") return findApiKey(chosen);
    return loadApiKeys()[0];
  }

  function setActiveKey(id: string): void {
    storage.setItem(ACTIVE_KEY_ENTRY, id);
  }

  async function addApiKey(input: ApiKeyInput): Promise<ApiKeyRecord> {
    const record: ApiKeyRecord = {
      provider: input.provider,
      label: input.label.trim(),
      key: input.key.trim(),
      baseUrl: input.baseUrl.trim(),
      model: input.model.trim(),
      rpmLimit: input.rpmLimit,
      maxTokens: input.maxTokens,
      id: env.uuid(),
      createdAt: isoTime(env.now()),
    };
    if (input.streamReplies === true) record.streamReplies = true;
    if (input.readsProject === true) record.readsProject = true;
    if (input.limits !== undefined) setLimits(record, input.limits);
    if (record.key !== "") {
      await credentials.set(record.id, record.key);
      secrets.set(record.id, record.key);
    }
    try {
      // Read after the wait on the credential store, so a change made meanwhile (a request's
      // last-use time) is kept.
      saveApiKeys([...loadApiKeys(), record]);
    } catch (error) {
      // The add failed as a whole: take back the secret that no record refers to.
      secrets.delete(record.id);
      if (record.key !== "") await credentials.delete(record.id).catch(() => undefined);
      throw error;
    }
    const chosen = storedActiveId();
    if (chosen === null || chosen === "") setActiveKey(record.id);
    return record;
  }

  async function updateApiKey(id: string, update: ApiKeyUpdate): Promise<ApiKeyRecord> {
    const before = findApiKey(id);
    if (!before) throw new Error(KEY_GONE);
    const key = update.key.trim();
    const replaceKey = key !== "";
    if (replaceKey) {
      await credentials.set(id, key);
      secrets.set(id, key);
    }
    // Read after the wait on the credential store, so a change made meanwhile (a request's
    // last-use time) is kept.
    const records = loadApiKeys();
    const record = records.find((candidate) => candidate.id === id);
    try {
      if (!record) throw new Error(KEY_GONE);
      // A key still inline from an older version would otherwise be read in place of the new one.
      if (replaceKey) record.key = key;
      const moved = !sameEndpoint(record, { model: update.model.trim(), baseUrl: update.baseUrl.trim() });
      record.label = update.label.trim();
      record.baseUrl = update.baseUrl.trim();
      record.model = update.model.trim();
      record.rpmLimit = update.rpmLimit;
      record.maxTokens = update.maxTokens;
      if (update.streamReplies === true) record.streamReplies = true;
      else delete record.streamReplies;
      if (update.readsProject === true) record.readsProject = true;
      else delete record.readsProject;
      // What was learnt of one model at one address says nothing of another.
      if (update.limits !== undefined) setLimits(record, update.limits);
      else if (moved) setLimits(record, {});
      if (moved) delete record.maxTokensMember;
      saveApiKeys(records);
    } catch (error) {
      // The edit failed as a whole: the record still goes with the key it had.
      if (replaceKey) await restoreSecret(id, before.key);
      throw error;
    }
    return record;
  }

  /** Puts a key back in the credential store and the cache as it was; the empty key as none. */
  async function restoreSecret(id: string, key: string): Promise<void> {
    if (key === "") {
      secrets.delete(id);
      await credentials.delete(id).catch(() => undefined);
      return;
    }
    secrets.set(id, key);
    await credentials.set(id, key).catch(() => undefined);
  }

  async function deleteApiKey(id: string): Promise<void> {
    saveApiKeys(loadApiKeys().filter((record) => record.id !== id));
    secrets.delete(id);
    if (storedActiveId() === id) storage.removeItem(ACTIVE_KEY_ENTRY);
    await credentials.delete(id);
  }

  function markKeyUsed(id: string): void {
    changeRecord(id, (record) => {
      record.lastUsedAt = isoTime(env.now());
    });
  }

  function saveModelLimits(id: string, listedFor: ModelEndpoint, limits: ModelLimits): void {
    changeRecord(id, (record) => {
      if (!sameEndpoint(record, listedFor)) return false;
      setLimits(record, limits);
    });
  }

  function rememberMaxTokensMember(id: string, refusedBy: ModelEndpoint): void {
    changeRecord(id, (record) => {
      if (!sameEndpoint(record, refusedBy) || record.maxTokensMember === "max_completion_tokens") return false;
      record.maxTokensMember = "max_completion_tokens";
    });
  }

  /** Reads the list, lets `change` edit the record, and writes the list unless it answers false. */
  function changeRecord(id: string, change: (record: ApiKeyRecord) => boolean | void): void {
    const records = loadApiKeys();
    const record = records.find((candidate) => candidate.id === id);
    if (!record || change(record) === false) return;
    saveApiKeys(records);
  }

  function listKeySummaries(): KeySummary[] {
    return loadApiKeys().map((record) => {
      const summary: KeySummary = {
        id: record.id,
        provider: record.provider,
        label: record.label,
        baseUrl: record.baseUrl,
        model: record.model,
        rpmLimit: record.rpmLimit,
        maxTokens: record.maxTokens,
        keyPreview: maskKey(record.key),
        createdAt: record.createdAt,
      };
      if (record.streamReplies === true) summary.streamReplies = true;
      if (record.readsProject === true) summary.readsProject = true;
      if (record.lastUsedAt !== undefined) summary.lastUsedAt = record.lastUsedAt;
      Object.assign(summary, checkedLimits(record));
      return summary;
    });
  }

  return {
    load,
    loadFailure: () => failureAtLoad,
    loadApiKeys,
    saveApiKeys,
    listKeySummaries,
    findApiKey,
    getActiveKey,
    setActiveKey,
    addApiKey,
    updateApiKey,
    deleteApiKey,
    markKeyUsed,
    saveModelLimits,
    rememberMaxTokensMember,
  };
}

export type { CredentialStore };
