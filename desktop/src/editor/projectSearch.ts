// "Search in project": the query waits for a pause in typing, each search runs in the core under an
// id of this panel's own, and a newer query cancels the older one, whose answer is then dropped.
// No React here; the panel draws this snapshot.
import { failureText } from "../bridge";
import type { LookCommands, LookSearchAnswer } from "../bridge/lookCommands";
import { Listeners } from "../listeners";

export const SEARCH_PAUSE_MS = 250;
// The editor's listing depth: the search covers the files the list shows.
const SEARCH_DEPTH = 5;
const MAX_RESULTS = 200;
// The chat's model picks its ids from 1,000,000,000 up; the panel's stay below, so neither ever
// cancels the other's search.
const FIRST_ID = 1;
const LAST_ID = 999_999_999;

export type SearchMatch = LookSearchAnswer["matches"][number];

export interface SearchGroup {
  path: string;
  matches: SearchMatch[];
}

export interface ProjectSearchState {
  query: string;
  caseSensitive: boolean;
  running: boolean;
  groups: SearchGroup[];
  /** "200 matches in 37 files"; null before any answer. */
  count: string | null;
  error: string | null;
}

export type SearchCommands = Pick<LookCommands, "searchProjectFiles" | "cancelSearch">;

export interface SearchTimers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: SearchTimers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Matches of one file together, files in the answer's order. */
export function groupByFile(matches: readonly SearchMatch[]): SearchGroup[] {
  const groups: SearchGroup[] = [];
  const byPath = new Map<string, SearchGroup>();
  for (const match of matches) {
    let group = byPath.get(match.path);
    if (group === undefined) {
      group = { path: match.path, matches: [] };
      byPath.set(match.path, group);
      groups.push(group);
    }
    group.matches.push(match);
  }
  return groups;
}

function plural(count: number, one: string, many: string): string {
  return `${String(count)} ${count === 1 ? one : many}`;
}

export function countText(matches: number, files: number, truncated: boolean): string {
  if (matches === 0) return "No matches";
  const count = `${plural(matches, "match", "matches")} in ${plural(files, "file", "files")}`;
  return truncated ? `${count} … showing the first ${String(matches)}` : count;
}

export class ProjectSearch {
  private state: ProjectSearchState = {
    query: "",
    caseSensitive: false,
    running: false,
    groups: [],
    count: null,
    error: null,
  };
  private readonly listeners = new Listeners();
  private timer: unknown = null;
  private runningId: number | null = null;
  private nextId = FIRST_ID;

  constructor(
    private readonly commands: SearchCommands,
    private readonly root: () => string,
    private readonly timers: SearchTimers = realTimers,
  ) {}

  readonly subscribe = this.listeners.subscribe;
  getSnapshot = (): ProjectSearchState => this.state;

  /** Searches once typing pauses; an empty query ends the search under way and clears the results. */
  readonly setQuery = (query: string): void => {
    this.update({ query });
    this.schedule(SEARCH_PAUSE_MS);
  };

  /** Searches again at once with the same query. */
  readonly setCaseSensitive = (caseSensitive: boolean): void => {
    this.update({ caseSensitive });
    this.schedule(0);
  };

  /** Leaves nothing running: the timer stops and the core ends the search under way. */
  dispose(): void {
    this.clearTimer();
    this.cancelRunning();
  }

  private schedule(ms: number): void {
    this.clearTimer();
    if (this.state.query === "") {
      this.cancelRunning();
      this.update({ groups: [], count: null, error: null, running: false });
      return;
    }
    if (ms === 0) void this.run();
    else
      this.timer = this.timers.set(() => {
        this.timer = null;
        void this.run();
      }, ms);
  }

  private async run(): Promise<void> {
    this.cancelRunning();
    const id = this.nextId;
    this.nextId = this.nextId >= LAST_ID ? FIRST_ID : this.nextId + 1;
    this.runningId = id;
    const { query, caseSensitive } = this.state;
    this.update({ running: true, error: null });
    try {
      const answer = await this.commands.searchProjectFiles(this.root(), {
        query,
        caseSensitive,
        maxResults: MAX_RESULTS,
        maxDepth: SEARCH_DEPTH,
        id,
      });
      if (this.runningId !== id) return;
      const groups = groupByFile(answer.matches);
      this.update({ groups, count: countText(answer.matches.length, groups.length, answer.truncated) });
    } catch (failure) {
      if (this.runningId !== id) return;
      this.update({ groups: [], count: null, error: failureText(failure) ?? "Search failed" });
    } finally {
      if (this.runningId === id) {
        this.runningId = null;
        this.update({ running: false });
      }
    }
  }

  private cancelRunning(): void {
    const id = this.runningId;
    if (id === null) return;
    this.runningId = null;
    // Its answer ("Search cancelled") is dropped with the search; nothing waits for the cancel.
    this.commands.cancelSearch(id).catch(() => {});
  }

  private clearTimer(): void {
    if (this.timer === null) return;
    this.timers.clear(this.timer);
    this.timer = null;
  }

  private update(change: Partial<ProjectSearchState>): void {
    this.state = { ...this.state, ...change };
    this.listeners.notify();
  }
}
