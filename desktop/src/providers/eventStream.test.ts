import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bodyOf, byteSplits } from "../test/byteSplits";
import { readEvents, type ByteSource, type ServerSentEvent } from "./eventStream";

const encode = (text: string) => new TextEncoder().encode(text);

async function* chunksOf(chunks: Uint8Array[]): AsyncGenerator<Uint8Array> {
  yield* chunks;
}

async function collect(events: AsyncIterable<ServerSentEvent>): Promise<ServerSentEvent[]> {
  const all: ServerSentEvent[] = [];
  for await (const event of events) all.push(event);
  return all;
}

const cases: { name: string; stream: string; events: ServerSentEvent[] }[] = [
  {
    name: "named and unnamed events, LF line ends",
    stream: 'event: ping\ndata: {"type":"ping"}\n\ndata: {"a":1}\n\n',
    events: [{ event: "ping", data: '{"type":"ping"}' }, { data: '{"a":1}' }],
  },
  {
    name: "CRLF line ends",
    stream: "event: a\r\ndata: one\r\n\r\ndata: two\r\n\r\n",
    events: [
      { event: "a", data: "one" },
      { data: "two" },
    ],
  },
  {
    name: "lone CR line ends, and the three kinds mixed",
    stream: "data: one\r\rdata: two\n\r\ndata: three\r\n\n",
    events: [{ data: "one" }, { data: "two" }, { data: "three" }],
  },
  {
    name: "comments and blank keep-alives between and inside events",
    stream: ": hello\n\n\n\ndata: a\n: still here\ndata: b\n\n:\n\n",
    events: [{ data: "a\nb" }],
  },
  {
    name: "several data lines joined with LF, empty ones kept",
    stream: "data: first\ndata:\ndata:  two spaces\ndata\n\n",
    events: [{ data: "first\n\n two spaces\n" }],
  },
  {
    name: "one space after the colon is dropped, a colon in the value stays",
    stream: "data:no space\n\ndata: a: b\n\n",
    events: [{ data: "no space" }, { data: "a: b" }],
  },
  {
    name: "an event of only a type is no event, and its type does not carry over",
    stream: "event: lonely\n\ndata: x\n\n",
    events: [{ data: "x" }],
  },
  {
    name: "unknown fields, id and retry are skipped",
    stream: "id: 7\nretry: 100\nfoo: bar\ndata: x\n\n",
    events: [{ data: "x" }],
  },
  {
    name: "2-byte and 4-byte characters, in the data and in a comment",
    stream: ": \u00e9\ndata: caf\u00e9 \u{1F600}\u00e9\n\n",
    events: [{ data: "caf\u00e9 \u{1F600}\u00e9" }],
  },
  {
    name: "a byte-order mark at the start",
    stream: "\uFEFFdata: x\n\n",
    events: [{ data: "x" }],
  },
  {
    name: "a last event without its blank line is dropped",
    stream: "data: whole\n\nevent: x\ndata: half\n",
    events: [{ data: "whole" }],
  },
  {
    name: "a last line without its line end is dropped",
    stream: "data: whole\n\ndata: half",
    events: [{ data: "whole" }],
  },
  {
    name: "a last event ended by a lone CR counts",
    stream: "data: whole\r\r",
    events: [{ data: "whole" }],
  },
];

describe("readEvents", () => {
  it.each(cases)("reads $name, however the bytes are split", async ({ stream, events }) => {
    for (const split of byteSplits(encode(stream))) {
      expect(await collect(readEvents(chunksOf(split.chunks))), split.name).toEqual(events);
    }
  });

  it("reads a response body through its reader, in every split", async () => {
    const stream = "event: a\r\ndata: \u{1F600}\r\n\r\ndata: b\n\n";
    for (const split of byteSplits(encode(stream))) {
      expect(await collect(readEvents(bodyOf(split.chunks))), split.name).toEqual([
        { event: "a", data: "\u{1F600}" },
        { data: "b" },
      ]);
    }
  });

  it("puts a character cut across reads back together", async () => {
    // "é" is C3 A9, "😀" is F0 9F 98 80.
    const chunks = [
      Uint8Array.of(...encode("data: caf"), 0xc3),
      Uint8Array.of(0xa9, 0xf0, 0x9f),
      Uint8Array.of(0x98),
      Uint8Array.of(0x80, ...encode("\n\n")),
    ];
    expect(await collect(readEvents(chunksOf(chunks)))).toEqual([{ data: "caf\u00e9\u{1F600}" }]);
  });

  it("writes a broken UTF-8 sequence as U+FFFD instead of failing", async () => {
    const chunks = [Uint8Array.of(...encode("data: a"), 0xc3), encode("b\n\n")];
    expect(await collect(readEvents(chunksOf(chunks)))).toEqual([{ data: "a\uFFFDb" }]);
  });

  it("hands each event on before the stream goes on", async () => {
    const body = new TransformStream<Uint8Array, Uint8Array>();
    const writer = body.writable.getWriter();
    const events = readEvents(body.readable);
    void writer.write(encode("data: first\n\ndata: sec"));
    await expect(events.next()).resolves.toEqual({ done: false, value: { data: "first" } });
    void writer.write(encode("ond\n\n"));
    await expect(events.next()).resolves.toEqual({ done: false, value: { data: "second" } });
    void writer.close();
    await expect(events.next()).resolves.toEqual({ done: true, value: undefined });
  });
});

describe("stopping a read", () => {
  /** A body that sends one event and then nothing, until cancelled. */
  function quietBody() {
    const seen: { cancelled: unknown[] } = { cancelled: [] };
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(encode("data: first\n\n"));
      },
      cancel(reason) {
        seen.cancelled.push(reason);
      },
    });
    return { body, seen };
  }

  it("ends a read that waits on the network at once, and cancels the body", async () => {
    const { body, seen } = quietBody();
    const controller = new AbortController();
    const events = readEvents(body, controller.signal);
    await expect(events.next()).resolves.toMatchObject({ value: { data: "first" } });
    const waiting = events.next();
    const reason = new Error("stopped by the user");
    controller.abort(reason);
    await expect(waiting).rejects.toBe(reason);
    expect(seen.cancelled).toEqual([reason]);
  });

  it("ends at the next read when the abort came while the caller held an event", async () => {
    const { body, seen } = quietBody();
    const controller = new AbortController();
    const events = readEvents(body, controller.signal);
    await events.next();
    controller.abort();
    await expect(events.next()).rejects.toMatchObject({ name: "AbortError" });
    expect(seen.cancelled).toHaveLength(1);
  });

  it("reads nothing with a signal aborted before the start", async () => {
    const { body, seen } = quietBody();
    const controller = new AbortController();
    controller.abort();
    await expect(collect(readEvents(body, controller.signal))).rejects.toMatchObject({ name: "AbortError" });
    expect(seen.cancelled).toHaveLength(1);
  });

  it("ends a read from a chunk source that never answers", async () => {
    const forever: AsyncIterable<Uint8Array> = {
      [Symbol.asyncIterator]: () => ({ next: () => new Promise<IteratorResult<Uint8Array>>(() => {}) }),
    };
    const controller = new AbortController();
    const reading = collect(readEvents(forever, controller.signal));
    controller.abort();
    await expect(reading).rejects.toMatchObject({ name: "AbortError" });
  });

  it("cancels the body when the caller leaves the loop early", async () => {
    const { body, seen } = quietBody();
    for await (const event of readEvents(body)) {
      expect(event.data).toBe("first");
      break;
    }
    expect(seen.cancelled).toHaveLength(1);
  });
});

describe("bounds of a read", () => {
  const MIB = 1024 * 1024;

  /** A chunk source that hands out `chunk` as often as it is asked, up to `limit` times, counting. */
  function endless(chunk: Uint8Array, first?: Uint8Array, limit = 200) {
    const seen = { pulled: 0, stopped: false };
    const source: AsyncIterable<Uint8Array> = {
      [Symbol.asyncIterator]: () => ({
        next: async () => {
          if (seen.pulled === limit) return { done: true, value: undefined };
          seen.pulled++;
          return { done: false, value: seen.pulled === 1 && first ? first : chunk };
        },
        return: async () => {
          seen.stopped = true;
          return { done: true, value: undefined };
        },
      }),
    };
    return { source, seen };
  }

  it.each([
    ["data without a line end", encode("data: "), encode("x".repeat(MIB))],
    ["many data lines of one event", undefined, encode(`data: ${"x".repeat(MIB - 7)}\n`)],
    ["a comment without a line end", encode(": "), encode("x".repeat(MIB))],
    ["2-byte characters, counted as bytes", encode("data: "), encode("\u00e9".repeat(MIB / 2))],
  ])("fails on an event larger than 8 MiB (%s), without reading on", async (_name, first, chunk) => {
    const { source, seen } = endless(chunk, first);
    await expect(collect(readEvents(source))).rejects.toThrow(new Error("An event of the reply was larger than 8 MiB."));
    expect(seen.pulled).toBeLessThanOrEqual(9);
    expect(seen.stopped).toBe(true);
  });

  it("reads an event of just under 8 MiB", async () => {
    const data = "x".repeat(8 * MIB - 64);
    const events = await collect(readEvents(chunksOf([encode(`data: ${data}\n\n`)])));
    expect(events.map((event) => event.data.length)).toEqual([data.length]);
  });

  it("fails on a reply larger than 32 MiB of small events, without reading on", async () => {
    const event = encode(`data: ${"x".repeat(MIB - 8)}\n\n`);
    const { source, seen } = endless(event);
    let delivered = 0;
    const reading = (async () => {
      for await (const event of readEvents(source)) delivered += event.data === "" ? 0 : 1;
    })();
    await expect(reading).rejects.toThrow(new Error("The reply was larger than 32 MiB and was not read."));
    expect(delivered).toBe(32);
    expect(seen.pulled).toBe(33);
    expect(seen.stopped).toBe(true);
  });
});

describe("a stream that goes quiet", () => {
  const IDLE = "The provider sent nothing for 10 minutes; the reply was stopped.";
  const MINUTE = 60 * 1000;

  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A body the test writes to as the moved clock goes on. */
  function openBody() {
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    let cancelled = false;
    const readable = new ReadableStream<Uint8Array>({
      start(opened) {
        controller = opened;
      },
      cancel() {
        cancelled = true;
      },
    });
    return { readable, send: (text: string) => controller.enqueue(encode(text)), cancelled: () => cancelled };
  }

  /** Collects the events, and how the read ended, without awaiting it. */
  function reading(source: ByteSource, signal?: AbortSignal) {
    const outcome: { events: string[]; failure?: unknown; done: boolean } = { events: [], done: false };
    void (async () => {
      try {
        for await (const event of readEvents(source, signal)) outcome.events.push(event.data);
      } catch (failure) {
        outcome.failure = failure;
      }
      outcome.done = true;
    })();
    return outcome;
  }

  it("ends after 10 minutes of comments, blank keep-alives and pings, whatever arrived before", async () => {
    const body = openBody();
    const read = reading(body.readable);
    body.send('data: {"a":1}\n\n');
    await vi.advanceTimersByTimeAsync(MINUTE);
    expect(read.events).toEqual(['{"a":1}']);
    for (let minute = 1; minute < 10; minute++) {
      body.send(minute % 2 ? ": still thinking\n\n" : 'event: ping\ndata: {"type":"ping"}\n\n');
      await vi.advanceTimersByTimeAsync(MINUTE - 1);
      expect(read.done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
    }
    // Ten minutes after the last event with data, to the millisecond.
    expect(read.done).toBe(true);
    expect(read.failure).toEqual(new Error(IDLE));
    expect(read.events).toEqual(['{"a":1}', '{"type":"ping"}', '{"type":"ping"}', '{"type":"ping"}', '{"type":"ping"}']);
    expect(body.cancelled()).toBe(true);
  });

  it("counts 10 minutes from the last event with data, so a slow stream goes on", async () => {
    const body = openBody();
    const read = reading(body.readable);
    for (let step = 0; step < 5; step++) {
      await vi.advanceTimersByTimeAsync(9 * MINUTE);
      body.send(`data: ${step}\n\n`);
    }
    await vi.advanceTimersByTimeAsync(9 * MINUTE);
    expect(read.done).toBe(false);
    expect(read.events).toEqual(["0", "1", "2", "3", "4"]);
    await vi.advanceTimersByTimeAsync(MINUTE);
    expect(read.failure).toEqual(new Error(IDLE));
  });

  it("still ends at once on Stop while it waits, and leaves no timer behind", async () => {
    const body = openBody();
    const controller = new AbortController();
    const read = reading(body.readable, controller.signal);
    body.send(": hello\n\n");
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(read.done).toBe(true);
    expect(read.failure).toMatchObject({ name: "AbortError" });
    expect(vi.getTimerCount()).toBe(0);
  });
});
