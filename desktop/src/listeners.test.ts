import { describe, expect, it } from "vitest";
import { Listeners } from "./listeners";

describe("Listeners", () => {
  it("tells each subscribed listener of a change, and no longer one that unsubscribed", () => {
    const listeners = new Listeners();
    const heard: string[] = [];
    listeners.subscribe(() => heard.push("a"));
    const unsubscribeB = listeners.subscribe(() => heard.push("b"));
    listeners.notify();
    unsubscribeB();
    listeners.notify();
    expect(heard).toEqual(["a", "b", "a"]);
    expect(listeners.size).toBe(1);
  });

  it("leaves a listener added while it notifies to the next change", () => {
    const listeners = new Listeners();
    const heard: string[] = [];
    listeners.subscribe(() => {
      heard.push("first");
      listeners.subscribe(() => heard.push("late"));
    });
    listeners.notify();
    expect(heard).toEqual(["first"]);
  });

  it("still tells a listener that another one unsubscribes during the same change", () => {
    const listeners = new Listeners();
    const heard: string[] = [];
    let unsubscribeSecond = () => {};
    listeners.subscribe(() => {
      heard.push("first");
      unsubscribeSecond();
    });
    unsubscribeSecond = listeners.subscribe(() => heard.push("second"));
    listeners.notify();
    expect(heard).toEqual(["first", "second"]);
  });
});
