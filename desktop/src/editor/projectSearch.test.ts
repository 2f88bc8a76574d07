import { describe, expect, it } from "vitest";
import type { LookSearchAnswer, LookSearchRequest } from "../bridge/lookCommands";
import { countText, groupByFile, ProjectSearch, SEARCH_PAUSE_MS, type SearchTimers } from "./projectSearch";

/** Timers the test runs by hand. */
function manualTimers() {
  const pending = new Map<number, { run: () => void; ms: number }>();
  let next = 1;
  const timers: SearchTimers = {
    set: (run, ms) => {
      pending.set(next, { run, ms });
      return next++;
    },
    clear: (handle) => void pending.delete(handle as number),
  };
  return {
    timers,
    pending,
    fire() {
      const due = [...pending.values()];
      pending.clear();
      for (const timer of due) timer.run();
    },
  };
}

/** A core whose searches answer only when the test says so. */
function heldCommands() {
  const searches: { root: string; request: LookSearchRequest; resolve: (a: LookSearchAnswer) => void; reject: (f: unknown) => void }[] = [];
  const cancelled: number[] = [];
  return {
    searches,
    cancelled,
    commands: {
      searchProjectFiles: (root: string, request: LookSearchRequest) =>
        new Promise<LookSearchAnswer>((resolve, reject) => searches.push({ root, request, resolve, reject })),
      cancelSearch: (id: number) => {
        cancelled.push(id);
        const search = searches.find((held) => held.request.id === id);
        search?.reject("Search cancelled");
        return Promise.resolve(null);
      },
    },
  };
}

const match = (path: string, line: number) => ({ path, line, column: 1, text: "needle" });
const answer = (matches: ReturnType<typeof match>[], truncated = false): LookSearchAnswer => ({
  matches,
  truncated,
  filesSearched: 10,
  filesSkipped: 0,
});
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("ProjectSearch", () => {
  it("searches once typing pauses, with the panel's own id, depth and cap", async () => {
    const clock = manualTimers();
    const core = heldCommands();
    const search = new ProjectSearch(core.commands, () => "/p", clock.timers);
    for (const query of ["n", "ne", "nee"]) search.setQuery(query);
    expect(core.searches).toHaveLength(0);
    expect([...clock.pending.values()].map((timer) => timer.ms)).toEqual([SEARCH_PAUSE_MS]);
    clock.fire();
    expect(core.searches.map((held) => [held.root, held.request])).toEqual([
      ["/p", { query: "nee", caseSensitive: false, maxResults: 200, maxDepth: 5, id: 1 }],
    ]);
    expect(core.searches[0].request.id).toBeLessThan(1_000_000_000);
    core.searches[0].resolve(answer([match("a.ts", 1), match("b.ts", 2), match("a.ts", 3)]));
    await settle();
    expect(search.getSnapshot()).toMatchObject({
      running: false,
      count: "3 matches in 2 files",
      groups: [
        { path: "a.ts", matches: [match("a.ts", 1), match("a.ts", 3)] },
        { path: "b.ts", matches: [match("b.ts", 2)] },
      ],
    });
  });

  it("cancels the older search when a newer query runs, and drops its answer", async () => {
    const clock = manualTimers();
    const core = heldCommands();
    const search = new ProjectSearch(core.commands, () => "/p", clock.timers);
    search.setQuery("old");
    clock.fire();
    search.setQuery("new");
    clock.fire();
    expect(core.cancelled).toEqual([1]);
    core.searches[1].resolve(answer([match("new.ts", 4)]));
    await settle();
    expect(search.getSnapshot()).toMatchObject({ error: null, count: "1 match in 1 file" });
    // Match case searches again at once.
    search.setCaseSensitive(true);
    expect(core.searches[2].request).toMatchObject({ query: "new", caseSensitive: true, id: 3 });
    // Emptying the field ends the search under way and clears the results.
    search.setQuery("");
    expect(core.cancelled).toEqual([1, 3]);
    expect(clock.pending.size).toBe(0);
    await settle();
    expect(search.getSnapshot()).toMatchObject({ running: false, groups: [], count: null, error: null });
  });

  it("shows the core's text when a search fails, and ends its search when disposed", async () => {
    const clock = manualTimers();
    const core = heldCommands();
    const search = new ProjectSearch(core.commands, () => "/p", clock.timers);
    search.setQuery("x");
    clock.fire();
    core.searches[0].reject("Invalid project folder: No such file or directory (os error 2)");
    await settle();
    expect(search.getSnapshot()).toMatchObject({
      error: "Invalid project folder: No such file or directory (os error 2)",
      groups: [],
      running: false,
    });
    search.setQuery("y");
    clock.fire();
    search.setQuery("yz");
    search.dispose();
    expect(core.cancelled).toEqual([2]);
    expect(clock.pending.size).toBe(0);
  });
});

describe("count and grouping", () => {
  it.each([
    [200, 37, true, "200 matches in 37 files … showing the first 200"],
    [200, 37, false, "200 matches in 37 files"],
    [1, 1, false, "1 match in 1 file"],
    [0, 0, false, "No matches"],
  ])("%i matches in %i files (truncated: %s)", (matches, files, truncated, text) => {
    expect(countText(matches, files, truncated)).toBe(text);
  });

  it("keeps the answer's file order, a file's matches together", () => {
    const groups = groupByFile([match("b", 1), match("a", 1), match("b", 9)]);
    expect(groups.map((group) => [group.path, group.matches.map((m) => m.line)])).toEqual([
      ["b", [1, 9]],
      ["a", [1]],
    ]);
  });
});
