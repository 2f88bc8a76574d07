// The kept conversations' commands over an in-memory store, answering as the core's store does:
// newest first, turns counted from user entries, an entry id kept twice refused, and a search that
// finds entries holding every word of the query (each as a word's beginning) with a snippet whose
// matched words sit at odd indexes.
import { CoreFailure, type FakeCore } from "./fakeCore";

interface StoredEntry {
  id: string;
  role: string;
  shown: string;
  content: string;
}

interface StoredConversation {
  id: string;
  folder: string;
  title: string;
  created: number;
  updated: number;
  entries: StoredEntry[];
}

export const NO_SUCH_CONVERSATION = "No kept conversation has this id.";

export class FakeConversationStore {
  readonly conversations = new Map<string, StoredConversation>();
  /** Set, a command fails with this text instead of running. */
  failure: string | null = null;
  /** Set, a page of the entries before a place is answered once it resolves. */
  earlierHeld: Promise<void> | null = null;
  /** Handed out with the next answer that carries one, then cleared. */
  notice: string | null = null;
  private clock = 1_700_000_000_000;

  constructor(core: FakeCore) {
    const group = "plugin:conversations|";
    const run = (handler: (args: Record<string, unknown>) => unknown) => (args: Record<string, unknown>) => {
      if (this.failure !== null) throw new CoreFailure(this.failure);
      return handler(args);
    };
    core.handle(`${group}list_conversations`, run((args) => this.list(String(args.folder), args)));
    core.handle(
      `${group}load_conversation`,
      run((args) => (args.before === undefined && args.last === undefined ? this.load(String(args.id)) : this.page(args))),
    );
    core.handle(`${group}append_conversation_entries`, run((args) => this.append(args)));
    core.handle(`${group}replace_conversation_entry`, run((args) => this.replace(args)));
    core.handle(`${group}rename_conversation`, run((args) => {
      this.existing(String(args.id)).title = String(args.title);
      return null;
    }));
    core.handle(`${group}delete_conversation`, run((args) => {
      if (!this.conversations.delete(String(args.id))) throw new CoreFailure(NO_SUCH_CONVERSATION);
      return null;
    }));
    core.handle(`${group}delete_conversations`, run((args) => {
      for (const [id, conversation] of this.conversations) {
        if (args.folder === undefined || conversation.folder === args.folder) this.conversations.delete(id);
      }
      return null;
    }));
    core.handle(`${group}search_conversations`, run((args) => this.search(args)));
  }

  /** Every kept text, to check that one is gone (or was never kept). */
  allText(): string {
    return JSON.stringify([...this.conversations.values()]);
  }

  private takeNotice(): string | null {
    const notice = this.notice;
    this.notice = null;
    return notice;
  }

  private existing(id: string): StoredConversation {
    const conversation = this.conversations.get(id);
    if (!conversation) throw new CoreFailure(NO_SUCH_CONVERSATION);
    return conversation;
  }

  private summary(conversation: StoredConversation) {
    const { id, title, created, updated } = conversation;
    return { id, title, created, updated, turns: conversation.entries.filter((entry) => entry.role === "user").length };
  }

  private newestFirst(): StoredConversation[] {
    return [...this.conversations.values()].sort((a, b) => b.updated - a.updated || (a.id < b.id ? 1 : -1));
  }

  private list(folder: string, args: Record<string, unknown>) {
    const offset = typeof args.offset === "number" ? args.offset : 0;
    const limit = typeof args.limit === "number" ? args.limit : 50;
    const mine = this.newestFirst().filter((conversation) => conversation.folder === folder);
    return {
      conversations: mine.slice(offset, offset + limit).map((conversation) => this.summary(conversation)),
      total: mine.length,
      notice: this.takeNotice(),
    };
  }

  private load(id: string) {
    const conversation = this.existing(id);
    return {
      ...this.summary(conversation),
      folder: conversation.folder,
      entries: conversation.entries.map(({ id, role, content }) => ({ id, role, content })),
      notice: this.takeNotice(),
    };
  }

  private async page(args: Record<string, unknown>) {
    const conversation = this.existing(String(args.id));
    const total = conversation.entries.length;
    const end = Math.min(typeof args.before === "number" ? args.before : total, total);
    const first = typeof args.last === "number" ? Math.max(0, end - args.last) : 0;
    if (args.before !== undefined) await this.earlierHeld;
    return {
      ...this.summary(conversation),
      folder: conversation.folder,
      total,
      first,
      notice: this.takeNotice(),
      entries: conversation.entries.slice(first, end).map(({ id, role, content }) => ({ id, role, value: JSON.parse(content) as unknown })),
    };
  }

  private append(args: Record<string, unknown>) {
    const id = String(args.id);
    const entries = (args.entries as StoredEntry[]).map(checkedEntry);
    let conversation = this.conversations.get(id);
    const created = conversation === undefined;
    const now = ++this.clock;
    conversation ??= { id, folder: String(args.folder), title: String(args.title), created: now, updated: now, entries: [] };
    const ids = new Set(conversation.entries.map((entry) => entry.id));
    for (const entry of entries) {
      if (ids.has(entry.id)) throw new CoreFailure("An entry with this id is already kept in the conversation.");
      ids.add(entry.id);
    }
    conversation.entries.push(...entries);
    conversation.updated = now;
    this.conversations.set(id, conversation);
    return { created, notice: this.takeNotice() };
  }

  private replace(args: Record<string, unknown>) {
    const conversation = this.existing(String(args.id));
    const entry = checkedEntry(args.entry as StoredEntry);
    const at = conversation.entries.findIndex((kept) => kept.id === entry.id);
    if (at < 0) throw new CoreFailure("The kept conversation has no entry with this id.");
    conversation.entries[at] = entry;
    conversation.updated = ++this.clock;
    return null;
  }

  private search(args: Record<string, unknown>) {
    const words = String(args.query).toLowerCase().split(/\s+/).filter((word) => word !== "");
    const matches = [];
    for (const conversation of this.newestFirst()) {
      if (args.folder !== undefined && conversation.folder !== args.folder) continue;
      for (const entry of [...conversation.entries].reverse()) {
        const snippet = snippetOf(entry.shown, words);
        if (snippet === undefined) continue;
        matches.push({ conversation: conversation.id, folder: conversation.folder, title: conversation.title, entry: entry.id, snippet });
      }
    }
    const limit = typeof args.limit === "number" ? args.limit : 50;
    return { matches: matches.slice(0, limit), notice: this.takeNotice() };
  }
}

function checkedEntry(entry: StoredEntry): StoredEntry {
  try {
    JSON.parse(entry.content);
  } catch {
    throw new CoreFailure("`content` is not JSON text");
  }
  return { id: entry.id, role: entry.role, shown: entry.shown, content: entry.content };
}

/** The text cut at words, the ones that begin with a query word at odd indexes; none without all of them. */
function snippetOf(text: string, words: readonly string[]): string[] | undefined {
  if (words.length === 0) return undefined;
  const tokens = text.split(/(\w+)/);
  const found = new Set<string>();
  const pieces: string[] = [""];
  for (const [index, token] of tokens.entries()) {
    const word = index % 2 === 1 ? words.find((query) => token.toLowerCase().startsWith(query)) : undefined;
    if (word === undefined) {
      pieces[pieces.length - 1] += token;
      continue;
    }
    found.add(word);
    pieces.push(token, "");
  }
  return words.every((word) => found.has(word)) ? pieces : undefined;
}
