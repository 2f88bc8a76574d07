// An in-memory stand-in for the core's side of the bridge: handed to the code under test as a
// CoreBridge (`bridge`), or installed as window.__QUILLON__ for code that still reads the global.
// It answers each request once, asynchronously, with values that went through JSON text (as the
// real transport does), and fails with a plain error text like the core.
import type { PageBridge } from "../bridge/core";
import { connectCore, type CoreBridge } from "../bridge/coreBridge";
import { FakeConversationStore } from "./fakeConversations";

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface Invocation {
  command: string;
  args: Record<string, unknown>;
}

/** Thrown from a handler to make the request fail with exactly this text. */
export class CoreFailure {
  constructor(readonly text: string) {}
}

export class FakeCore {
  readonly invocations: Invocation[] = [];
  /** Project files by root, then by project-relative path. */
  readonly files = new Map<string, Map<string, string>>();
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly callbacks = new Map<number, (value: unknown) => void>();
  private readonly subscriptions = new Map<number, { event: string; handler: number }>();
  private nextId = 1;
  /** The kept conversations' store, answering their commands. */
  readonly conversations = new FakeConversationStore(this);

  constructor() {
    this.handle("plugin:event|listen", (args) => {
      const id = this.nextId++;
      this.subscriptions.set(id, { event: String(args.event), handler: Number(args.handler) });
      return id;
    });
    this.handle("plugin:event|unlisten", (args) => {
      this.subscriptions.delete(Number(args.eventId));
      return null;
    });
    this.handle("list_project_files", (args) => {
      const tree = this.tree(String(args.root));
      return [...tree.keys()].sort(compareUtf8);
    });
    this.handle("read_project_file", (args) => {
      const tree = this.tree(String(args.root));
      const relative = checkRelative(String(args.relative));
      const content = tree.get(relative);
      if (content === undefined) {
        throw new CoreFailure("File not found: No such file or directory (os error 2)");
      }
      return content;
    });
    this.handle("write_project_file", (args) => {
      const tree = this.tree(String(args.root));
      tree.set(checkRelative(String(args.relative)), String(args.content));
      return null;
    });
    // Every line of every file, as the core searches them: byte columns, ASCII case folding.
    this.handle("search_project_files", (args) => {
      const tree = this.tree(String(args.root));
      const query = String(args.query);
      if (query === "") throw new CoreFailure("Search text is empty");
      const caseSensitive = args.caseSensitive === true;
      const fold = (text: string) => (caseSensitive ? text : text.replace(/[A-Z]/g, (c) => c.toLowerCase()));
      const maxResults = typeof args.maxResults === "number" ? args.maxResults : 200;
      const matches: { path: string; line: number; column: number; text: string }[] = [];
      let truncated = false;
      for (const path of [...tree.keys()].sort(compareUtf8)) {
        tree
          .get(path)!
          .split(/\r?\n/)
          .forEach((text, index) => {
            let at = fold(text).indexOf(fold(query));
            for (; at >= 0; at = fold(text).indexOf(fold(query), at + query.length)) {
              if (matches.length === maxResults) {
                truncated = true;
                return;
              }
              const column = new TextEncoder().encode(text.slice(0, at)).length + 1;
              matches.push({ path, line: index + 1, column, text });
            }
          });
      }
      return { matches, truncated, filesSearched: tree.size, filesSkipped: 0 };
    });
    this.handle("cancel_search", () => null);
    this.handle("remove_project_file", (args) => {
      const tree = this.tree(String(args.root));
      if (!tree.delete(checkRelative(String(args.relative)))) {
        throw new CoreFailure("File not found: No such file or directory (os error 2)");
      }
      return null;
    });
  }

  /** Installs (or replaces) the handler of one command. */
  handle(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** Puts a project folder with these files in place. */
  project(root: string, files: Record<string, string>): this {
    this.files.set(root, new Map(Object.entries(files)));
    return this;
  }

  calls(command: string): Record<string, unknown>[] {
    return this.invocations.filter((call) => call.command === command).map((call) => call.args);
  }

  /** Delivers an event to every page subscription of that name, as the core's emit does. */
  emit(event: string, payload: unknown): void {
    for (const [id, subscription] of this.subscriptions) {
      if (subscription.event !== event) continue;
      const callback = this.callbacks.get(subscription.handler);
      callback?.(JSON.parse(JSON.stringify({ event, payload, id })));
    }
  }

  get subscriptionCount(): number {
    return this.subscriptions.size;
  }

  /** The page side of this core, as the core would install it. */
  readonly page: PageBridge = {
    invoke: (command, args) => this.invoke(command, args),
    transformCallback: (callback, once = false) => {
      const id = this.nextId++;
      this.callbacks.set(id, (value) => {
        if (once) this.callbacks.delete(id);
        callback(value);
      });
      return id;
    },
    unregisterCallback: (id) => {
      this.callbacks.delete(id);
    },
  };

  /** The commands and events of this core, without the page's global. */
  readonly bridge: CoreBridge = connectCore(() => this.page);

  install(): this {
    window.__QUILLON__ = this.page;
    return this;
  }

  private async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    const sent = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.invocations.push({ command, args: sent });
    await Promise.resolve();
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    try {
      const value = await handler(sent);
      return JSON.parse(JSON.stringify(value ?? null));
    } catch (failure) {
      if (failure instanceof CoreFailure) throw failure.text;
      throw failure;
    }
  }

  private tree(root: string): Map<string, string> {
    const tree = this.files.get(root);
    if (!tree) {
      throw new CoreFailure("Invalid project folder: No such file or directory (os error 2)");
    }
    return tree;
  }
}

function checkRelative(relative: string): string {
  if (relative.startsWith("/")) throw new CoreFailure("Invalid path");
  const parts = relative.split("/").filter((part) => part !== "" && part !== ".");
  if (parts.includes("..")) throw new CoreFailure("Path escapes project folder");
  return parts.join("/");
}

function compareUtf8(a: string, b: string): number {
  const left = new TextEncoder().encode(a);
  const right = new TextEncoder().encode(b);
  for (let i = 0; i < Math.min(left.length, right.length); i++) {
    if (left[i] !== right[i]) return left[i] - right[i];
  }
  return left.length - right.length;
}

export function installFakeCore(): FakeCore {
  return new FakeCore().install();
}
