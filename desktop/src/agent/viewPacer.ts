// A looking turn's views on their way to the rows that draw them. Drawing a change holds the page
// for a while, and a round ends just as the next request goes out: drawn then, the round's end
// would hold up the reading of a quick reply, and the next draw would follow at once. So a view
// that only finishes something (a look done, a round closed) waits a little, and goes out with
// the next one if that comes first; a view that starts something (a reply's calls under way, a
// wait for the key's budget, its end) goes out at once, so the rows never show less than runs.
import type { LoopView } from "./toolLoop";

/** How long a view that only finishes something waits for the next one, in milliseconds. */
export const FINISHED_VIEW_WAIT_MS = 50;

/** The page's timers; tests drive their own. */
export interface ViewTimers {
  set(callback: () => void, milliseconds: number): unknown;
  clear(handle: unknown): void;
}

const pageTimers: ViewTimers = {
  set: (callback, milliseconds) => setTimeout(callback, milliseconds),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class ViewPacer {
  private readonly draw: (view: LoopView) => void;
  private readonly timers: ViewTimers;
  /** The last view taken, drawn or not. */
  private last: LoopView | undefined;
  private waiting: { view: LoopView; timer: unknown } | undefined;
  private disposed = false;

  constructor(draw: (view: LoopView) => void, timers: ViewTimers = pageTimers) {
    this.draw = draw;
    this.timers = timers;
  }

  /** Takes the loop's next view (bound, to be handed over as the loop's onView). */
  readonly take = (view: LoopView): void => {
    if (this.disposed) return;
    const before = this.last;
    this.last = view;
    if (startsSomething(before, view)) {
      this.cancel();
      this.draw(view);
      return;
    }
    if (this.waiting !== undefined) {
      this.waiting.view = view;
      return;
    }
    this.waiting = { view, timer: this.timers.set(this.flush, FINISHED_VIEW_WAIT_MS) };
  };

  /** Draws the view that waits, if any: before anything reads what the rows show. */
  readonly flush = (): void => {
    const waiting = this.waiting;
    if (waiting === undefined) return;
    this.cancel();
    this.draw(waiting.view);
  };

  /** Draws nothing more. */
  dispose(): void {
    this.cancel();
    this.disposed = true;
  }

  private cancel(): void {
    if (this.waiting === undefined) return;
    this.timers.clear(this.waiting.timer);
    this.waiting = undefined;
  }
}

function startsSomething(before: LoopView | undefined, view: LoopView): boolean {
  if (view.waitSeconds !== before?.waitSeconds) return true;
  const running = view.running;
  return running !== undefined && running.calls !== before?.running?.calls;
}
