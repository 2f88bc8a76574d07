// Server-sent events read from a response body as the network delivers it. A read may end anywhere:
// inside a line, between the CR and LF of a line end, inside a UTF-8 sequence. The line and field
// rules are those of the browser's EventSource, without reconnection, so what a provider sends is
// read the way its own documentation assumes.
import {
  EVENT_TOO_LARGE,
  MAX_EVENT_BYTES,
  MAX_REPLY_BYTES,
  REPLY_TOO_LARGE,
  STREAM_IDLE,
  STREAM_IDLE_MILLISECONDS,
  utf8Length,
} from "./replyBody";

/** One event as its server sent it. `event` is absent when it named no type. */
export interface ServerSentEvent {
  event?: string;
  /** The values of its `data:` lines, joined with "\n". */
  data: string;
}

/** A response body, or any other source of byte chunks (tests feed chunks cut where they like). */
export type ByteSource = ReadableStream<Uint8Array> | AsyncIterable<Uint8Array>;

/** Options of a read; tests shorten nothing, they move the clock. */
export interface ReadOptions {
  /** How long the stream may deliver no event data; STREAM_IDLE_MILLISECONDS when not given. */
  idleMilliseconds?: number;
}

/**
 * The events of a byte stream, in order, each as soon as the blank line that ends it has arrived.
 * An event that the stream ends before its blank line is dropped, as EventSource drops it: a
 * connection lost mid-event leaves half an event that must not pass for a whole one.
 *
 * An abort of `signal` ends the read at once, also while waiting for the network: the source is
 * cancelled and the generator throws the signal's reason. Leaving the loop early (break, return,
 * a throw in its body) cancels the source too.
 *
 * Bounds: more than MAX_REPLY_BYTES in all fails with REPLY_TOO_LARGE, an event that grows past
 * MAX_EVENT_BYTES before its end fails with EVENT_TOO_LARGE, and a stream that delivers no event
 * for the idle limit fails with STREAM_IDLE. Comments, blank keep-alives and events named "ping"
 * do not count as delivered: a provider pings a connection whose model has gone quiet too.
 */
export async function* readEvents(
  source: ByteSource,
  signal?: AbortSignal,
  { idleMilliseconds = STREAM_IDLE_MILLISECONDS }: ReadOptions = {},
): AsyncGenerator<ServerSentEvent> {
  const chunks = pullChunks(source);
  const decoder = new TextDecoder("utf-8");
  const parser = new EventStreamParser();
  let finished = false;
  let stopAbort = () => {};
  const aborted = new Promise<never>((_, reject) => {
    if (signal === undefined) return;
    const onAbort = () => {
      chunks.cancel(signal.reason);
      reject(abortReason(signal));
    };
    signal.addEventListener("abort", onAbort, { once: true });
    stopAbort = () => signal.removeEventListener("abort", onAbort);
  });
  // An abort while the caller holds an event rejects this with nobody waiting yet; the next read
  // still sees it.
  aborted.catch(() => {});
  const idle = new IdleLimit(idleMilliseconds);
  let received = 0;
  try {
    if (signal?.aborted) throw abortReason(signal);
    idle.restart();
    for (;;) {
      const next = await Promise.race([chunks.next(), aborted, idle.expired]);
      if (next.done) break;
      received += next.value.byteLength;
      if (received > MAX_REPLY_BYTES) throw new Error(REPLY_TOO_LARGE);
      for (const event of parser.push(decoder.decode(next.value, { stream: true }))) {
        if (!isKeepAlive(event)) idle.restart();
        yield event;
      }
    }
    finished = true;
    // What a last, incomplete UTF-8 sequence decodes to can still end a line, never an event.
    parser.push(decoder.decode());
  } finally {
    idle.stop();
    stopAbort();
    if (!finished) chunks.cancel(undefined);
  }
}

/** An event that only says the connection is open: Anthropic's "ping". */
function isKeepAlive(event: ServerSentEvent): boolean {
  return event.event === "ping";
}

/** Fails `expired` once `restart` has not been called for the limit. */
class IdleLimit {
  readonly expired: Promise<never>;
  private fail: (reason: Error) => void = () => {};
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly milliseconds: number) {
    this.expired = new Promise<never>((_, reject) => {
      this.fail = reject;
    });
    // Nobody may be waiting when it fires (the caller holds an event); the next read sees it.
    this.expired.catch(() => {});
  }

  restart(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.fail(new Error(STREAM_IDLE)), this.milliseconds);
  }

  stop(): void {
    clearTimeout(this.timer);
  }
}

interface ChunkPuller {
  next(): Promise<IteratorResult<Uint8Array>>;
  /** Tells the source that no more is wanted; never throws. */
  cancel(reason: unknown): void;
}

function pullChunks(source: ByteSource): ChunkPuller {
  // WebKit's ReadableStream is not async-iterable, so a body is read through its reader.
  if ("getReader" in source) {
    const reader = source.getReader();
    return {
      next: async () => {
        const result = await reader.read();
        return result.done ? { done: true, value: undefined } : { done: false, value: result.value };
      },
      cancel: (reason) => void reader.cancel(reason).catch(() => {}),
    };
  }
  const iterator = source[Symbol.asyncIterator]();
  return {
    next: () => iterator.next(),
    cancel: () => {
      try {
        void iterator.return?.()?.catch(() => {});
      } catch {
        // A source that cannot be told to stop is simply no longer read.
      }
    },
  };
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The read was aborted.", "AbortError");
}

/**
 * Lines and fields to events; fed decoded text in pieces of any length. Fails with
 * EVENT_TOO_LARGE once what it holds of the event being read (its data, its type, the line not yet
 * ended) passes MAX_EVENT_BYTES.
 */
class EventStreamParser {
  /** The start of a line whose end has not arrived yet. */
  private partialLine = "";
  private partialBytes = 0;
  /** The last piece ended in CR: an LF at the start of the next one belongs to that line end. */
  private afterCarriageReturn = false;
  private dataLines: string[] = [];
  private eventType = "";
  /** The UTF-8 bytes of the data lines and the type held for the event being read. */
  private eventBytes = 0;

  push(text: string): ServerSentEvent[] {
    const events: ServerSentEvent[] = [];
    if (text === "") return events;
    let position = 0;
    if (this.afterCarriageReturn) {
      this.afterCarriageReturn = false;
      if (text.startsWith("\n")) position = 1;
    }
    const lineEnd = /\r\n|\r|\n/g;
    lineEnd.lastIndex = position;
    for (let match = lineEnd.exec(text); match !== null; match = lineEnd.exec(text)) {
      const rest = text.slice(position, match.index);
      this.checkSize(utf8Length(rest));
      const line = this.partialLine + rest;
      this.partialLine = "";
      this.partialBytes = 0;
      position = lineEnd.lastIndex;
      if (match[0] === "\r" && position === text.length) this.afterCarriageReturn = true;
      const event = this.takeLine(line);
      if (event !== undefined) events.push(event);
    }
    const tail = text.slice(position);
    const tailBytes = utf8Length(tail);
    this.checkSize(tailBytes);
    this.partialLine += tail;
    this.partialBytes += tailBytes;
    return events;
  }

  /** Fails before `more` bytes of a line would take the event past the bound. */
  private checkSize(more: number): void {
    if (this.eventBytes + this.partialBytes + more > MAX_EVENT_BYTES) throw new Error(EVENT_TOO_LARGE);
  }

  private takeLine(line: string): ServerSentEvent | undefined {
    if (line === "") return this.dispatch();
    // A comment: servers send these to keep a quiet connection open.
    if (line.startsWith(":")) return undefined;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "data") {
      this.dataLines.push(value);
      this.eventBytes += utf8Length(value) + 1;
    } else if (field === "event") {
      this.eventBytes += utf8Length(value) - utf8Length(this.eventType);
      this.eventType = value;
    }
    // "id" and "retry" only matter to reconnection, which a reply never does; others are ignored.
    return undefined;
  }

  private dispatch(): ServerSentEvent | undefined {
    const { dataLines, eventType } = this;
    this.dataLines = [];
    this.eventType = "";
    this.eventBytes = 0;
    // A blank line after no data (a keep-alive, or an event of only a type) is no event.
    if (dataLines.length === 0) return undefined;
    const data = dataLines.join("\n");
    return eventType === "" ? { data } : { event: eventType, data };
  }
}
