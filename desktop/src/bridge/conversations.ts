// The kept conversations' commands, which the core runs on a worker of its own against its store.
// Each fails with the store's reason as one text; an entry's content is JSON text the store keeps
// as it is. Times are milliseconds since the Unix epoch, from the core's clock.
import type { Invoke } from "./core";

export interface ConversationSummary {
  id: string;
  title: string;
  created: number;
  updated: number;
  /** The conversation's user entries. */
  turns: number;
}

/** What the user should be told once about the file (a damaged one moved aside), or null. */
export type StoreNotice = string | null;

export interface ConversationPage {
  conversations: ConversationSummary[];
  /** The folder's conversations on all pages. */
  total: number;
  notice: StoreNotice;
}

export interface KeptEntry {
  id: string;
  role: string;
  /** JSON text. */
  content: string;
}

export interface LoadedConversation extends ConversationSummary {
  folder: string;
  entries: KeptEntry[];
  notice: StoreNotice;
}

/** A kept entry in a page of them: its content as the JSON value it holds. */
export interface PagedEntry {
  id: string;
  role: string;
  /** The content's value; null for a kept text that is not JSON. */
  value: unknown;
}

/** Some of a conversation's entries, placed among all of them. */
export interface LoadedPage extends ConversationSummary {
  folder: string;
  /** The conversation's entries, loaded or not. */
  total: number;
  /** The place of the page's first entry among all of them, from 0. */
  first: number;
  entries: PagedEntry[];
  notice: StoreNotice;
}

export interface EntryToKeep extends KeptEntry {
  /** The text the entry shows, which search looks in. */
  shown: string;
}

export interface SearchMatch {
  conversation: string;
  folder: string;
  title: string;
  entry: string;
  /** The text around the match in pieces, the matched words at odd indexes. */
  snippet: string[];
}

export interface ConversationCommands {
  list(folder: string, offset?: number, limit?: number): Promise<ConversationPage>;
  load(id: string): Promise<LoadedConversation>;
  /**
   * The `last` entries before the place `before` (the end without it), or every one before it
   * without `last`; both are cut to what is kept.
   */
  loadPage(id: string, page: { before?: number; last?: number }): Promise<LoadedPage>;
  /** Keeps the entries after the conversation's last one, creating it in `folder` when new. */
  append(id: string, folder: string, title: string, entries: EntryToKeep[]): Promise<{ created: boolean; notice: StoreNotice }>;
  replace(id: string, entry: EntryToKeep): Promise<void>;
  rename(id: string, title: string): Promise<void>;
  remove(id: string): Promise<void>;
  /** The folder's conversations; every one, and the file itself, without a folder. */
  removeAll(folder?: string): Promise<void>;
  search(query: string, folder?: string, limit?: number): Promise<{ matches: SearchMatch[]; notice: StoreNotice }>;
}

const GROUP = "plugin:conversations|";

export function conversationCommands(invoke: Invoke): ConversationCommands {
  // Optional members are left out rather than sent as null: the core refuses a null where it
  // expects a number or a text.
  const defined = (args: Record<string, unknown>) =>
    Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
  return {
    list: (folder, offset, limit) =>
      invoke<ConversationPage>(`${GROUP}list_conversations`, defined({ folder, offset, limit })),
    load: (id) => invoke<LoadedConversation>(`${GROUP}load_conversation`, { id }),
    loadPage: (id, { before, last }) =>
      invoke<LoadedPage>(`${GROUP}load_conversation`, defined({ id, before, last })),
    append: (id, folder, title, entries) =>
      invoke(`${GROUP}append_conversation_entries`, { id, folder, title, entries }),
    replace: async (id, entry) => {
      await invoke<null>(`${GROUP}replace_conversation_entry`, { id, entry });
    },
    rename: async (id, title) => {
      await invoke<null>(`${GROUP}rename_conversation`, { id, title });
    },
    remove: async (id) => {
      await invoke<null>(`${GROUP}delete_conversation`, { id });
    },
    removeAll: async (folder) => {
      await invoke<null>(`${GROUP}delete_conversations`, defined({ folder }));
    },
    search: (query, folder, limit) =>
      invoke(`${GROUP}search_conversations`, defined({ query, folder, limit })),
  };
}
