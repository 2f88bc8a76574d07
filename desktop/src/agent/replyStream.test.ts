import { describe, expect, it } from "vitest";
import { ReplyStream, type FrameScheduler } from "./replyStream";

/** Frames that come only when the test says. */
function manualFrames() {
  const waiting = new Map<number, () => void>();
  let next = 1;
  const scheduler: FrameScheduler = {
    request(callback) {
      waiting.set(next, callback);
      return next++;
    },
    cancel(handle) {
      waiting.delete(handle);
    },
  };
  return {
    scheduler,
    pending: () => waiting.size,
    frame() {
      const callbacks = [...waiting.values()];
      waiting.clear();
      for (const callback of callbacks) callback();
    },
  };
}

function watched(frames: ReturnType<typeof manualFrames>) {
  const stream = new ReplyStream(frames.scheduler);
  const draws: string[] = [];
  stream.subscribe(() => draws.push(stream.getSnapshot()));
  return { stream, draws };
}

describe("ReplyStream", () => {
  it("draws the first text at once, then at most once per frame while text keeps coming", () => {
    const frames = manualFrames();
    const { stream, draws } = watched(frames);
    stream.append("a");
    expect(draws).toEqual(["a"]);
    for (const piece of "bcdef") stream.append(piece);
    // The coming frame shows "a"; what came since waits for the one after.
    frames.frame();
    expect(draws).toEqual(["a"]);
    frames.frame();
    expect(draws).toEqual(["a", "abcdef"]);
    stream.append("g");
    stream.append("h");
    expect(draws).toHaveLength(2);
    frames.frame();
    expect(draws).toEqual(["a", "abcdef", "abcdefgh"]);
    // Quiet: no frame is asked for, and the next piece draws at once again.
    frames.frame();
    expect(frames.pending()).toBe(0);
    stream.append("i");
    expect(draws.at(-1)).toBe("abcdefghi");
  });

  it("collects while hidden and draws what arrived when shown again", () => {
    const frames = manualFrames();
    const { stream, draws } = watched(frames);
    stream.setVisible(false);
    stream.append("while ");
    stream.append("away");
    frames.frame();
    expect(draws).toEqual([]);
    expect(frames.pending()).toBe(0);
    expect(stream.text()).toBe("while away");
    stream.setVisible(true);
    expect(draws).toEqual(["while away"]);
  });

  it("asks for no frames once disposed, and keeps its text", () => {
    const frames = manualFrames();
    const { stream, draws } = watched(frames);
    stream.append("x");
    stream.append("y");
    stream.dispose();
    expect(frames.pending()).toBe(0);
    stream.append("z");
    expect(draws).toEqual(["x"]);
    expect(stream.text()).toBe("xyz");
  });
});
