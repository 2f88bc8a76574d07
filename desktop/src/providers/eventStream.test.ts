import { describe, expect, it } from "vitest";
import { bodyOf, byteSplits } from "../test/byteSplits";
import { readEvents, type ServerSentEvent } from "./eventStream";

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
