// Whether the user keeps conversations on this device, and the store's commands as the chat and
// the settings call them. Off by default: with the choice off nothing is written. What the store
// says about its file (a damaged one moved aside, a keep that failed) is said once in the run; a
// file from a newer version is remembered for the settings to show.
import { failureText } from "../bridge/errors";
import type { ConversationCommands, StoreNotice } from "../bridge/conversations";
import { Listeners } from "../listeners";

export const KEEP_CONVERSATIONS_KEY = "quillon.keepConversations";
export const NEWER_VERSION = "Kept conversations were written by a newer version of Quillon.";
const NO_REASON = "the store gave no reason";

export function couldNotKeep(reason: string): string {
  return `Could not keep this conversation: ${reason.replace(/\.+$/, "")}.`;
}

export interface KeptState {
  keep: boolean;
  /** The store's file was written by a newer version; nothing can be kept or read. */
  newerVersion: boolean;
}

export class KeptConversations {
  private state: KeptState;
  private readonly listeners = new Listeners();
  private readonly said = new Set<string>();

  constructor(
    private readonly storage: Storage,
    readonly commands: ConversationCommands,
  ) {
    this.state = { keep: storage.getItem(KEEP_CONVERSATIONS_KEY) === "true", newerVersion: false };
  }

  readonly subscribe = this.listeners.subscribe;

  getSnapshot = (): KeptState => this.state;

  get keep(): boolean {
    return this.state.keep;
  }

  /** Throws the local store's error when it refuses the write; the choice then stays as it was. */
  setKeep(keep: boolean): void {
    if (keep) this.storage.setItem(KEEP_CONVERSATIONS_KEY, "true");
    else this.storage.removeItem(KEEP_CONVERSATIONS_KEY);
    this.update({ keep });
  }

  /** Opens the store, so a file it cannot use shows in the settings before anything is kept. */
  async check(): Promise<void> {
    try {
      this.take((await this.commands.list("/", 0, 1)).notice);
    } catch (failure) {
      this.failed(failure);
    }
  }

  /** The failure's text, noting a newer version's file; `fallback` when it has none. */
  failed(failure: unknown, fallback = NO_REASON): string {
    const text = failureText(failure) ?? fallback;
    if (text === NEWER_VERSION && !this.state.newerVersion) this.update({ newerVersion: true });
    return text;
  }

  /** The store's notice when it has not been said yet in this run, else null. */
  take(notice: StoreNotice): string | null {
    if (notice === null || notice === "" || this.said.has(notice)) return null;
    this.said.add(notice);
    return notice;
  }

  /** "Could not keep this conversation: <reason>." the first time that text comes up, else null. */
  keepFailed(failure: unknown): string | null {
    return this.take(couldNotKeep(this.failed(failure)));
  }

  private update(change: Partial<KeptState>): void {
    this.state = { ...this.state, ...change };
    this.listeners.notify();
  }
}
