import { describe, expect, it } from "vitest";
import type { ToolCall } from "../providers/toolFormats";
import type { Look } from "./projectTools";
import type { LoopView, LookRound } from "./toolLoop";
import { FINISHED_VIEW_WAIT_MS, ViewPacer, type ViewTimers } from "./viewPacer";

const read = (path: string): ToolCall => ({ id: path, name: "read_file", input: { path } });
const look: Look = { content: "   1│ alpha", isError: false, summary: "Read a.txt · 1 line" };
const firstCalls = [read("a.txt")];
const secondCalls = [read("b.txt")];
const running = (calls: ToolCall[], looks: Look[]) => ({ format: "chat" as const, echo: undefined, text: "", calls, looks });
const firstRound: LookRound = {
  ...running(firstCalls, [look]),
  results: [{ callId: "a.txt", name: "read_file", content: look.content, isError: false }],
};

// A round of one call, as the loop shows it, and the next reply's call.
const started: LoopView = { rounds: [], running: running(firstCalls, []), request: 1 };
const looked: LoopView = { rounds: [], running: running(firstCalls, [look]), request: 1 };
const closed: LoopView = { rounds: [firstRound], request: 2 };
const waiting: LoopView = { ...closed, waitSeconds: 3 };
const waited: LoopView = { ...closed };
const next: LoopView = { rounds: [firstRound], running: running(secondCalls, []), request: 2 };

type Step = LoopView | "timers run" | "flush" | "dispose";

describe("the views on their way to the rows", () => {
  it.each<[string, Step[], LoopView[]]>([
    ["a finished look and the round's end wait, and the latest of them is drawn", [started, looked, closed, "timers run"], [started, closed]],
    ["the next reply's calls are drawn at once, and what waited is dropped", [started, looked, closed, next, "timers run"], [started, next]],
    ["a wait for the key's budget and its end are drawn at once", [started, looked, closed, waiting, waited, "timers run"], [started, waiting, waited]],
    ["flush draws what waits, once", [started, looked, "flush", "flush", "timers run"], [started, looked]],
    ["nothing is drawn once disposed", [started, looked, "dispose", closed, next, "timers run", "flush"], [started]],
  ])("%s", (_name, steps, expected) => {
    const timers = new FakeTimers();
    const drawn: LoopView[] = [];
    const pacer = new ViewPacer((view) => drawn.push(view), timers);
    for (const step of steps) {
      if (step === "timers run") timers.runAll();
      else if (step === "flush") pacer.flush();
      else if (step === "dispose") pacer.dispose();
      else pacer.take(step);
    }
    expect(drawn).toEqual(expected);
    expect(timers.delays.every((delay) => delay === FINISHED_VIEW_WAIT_MS)).toBe(true);
  });
});

class FakeTimers implements ViewTimers {
  private pending = new Map<number, () => void>();
  private count = 0;
  readonly delays: number[] = [];

  set(callback: () => void, milliseconds: number): unknown {
    this.delays.push(milliseconds);
    this.pending.set(++this.count, callback);
    return this.count;
  }

  clear(handle: unknown): void {
    this.pending.delete(handle as number);
  }

  runAll(): void {
    const due = [...this.pending.values()];
    this.pending.clear();
    for (const callback of due) callback();
  }
}
