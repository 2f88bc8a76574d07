// How much of a provider's answer is read, and for how long. A reply is text for one person to
// read; a body of hundreds of megabytes (a hostile or broken server, a proxy's loop) would grow the
// page until the web process is killed, and a stream that only keeps its connection open would
// hold the chat busy for good. These bounds are far above any real reply: a whole-file edit of the
// largest file the core reads (512 KB) is a few hundred thousand tokens at most.

const MIB = 1024 * 1024;

/** The most one reply may bring, streamed or whole, in bytes as they arrive. */
export const MAX_REPLY_BYTES = 32 * MIB;
/** The most one server-sent event may hold while it is read, in UTF-8 bytes. */
export const MAX_EVENT_BYTES = 8 * MIB;
/**
 * How long a stream may go without delivering event data. A model may think for minutes while
 * the provider only pings, so pings and comments keep nothing alive.
 */
export const STREAM_IDLE_MILLISECONDS = 10 * 60 * 1000;

export const REPLY_TOO_LARGE = "The reply was larger than 32 MiB and was not read.";
export const EVENT_TOO_LARGE = "An event of the reply was larger than 8 MiB.";
export const STREAM_IDLE = "The provider sent nothing for 10 minutes; the reply was stopped.";

/**
 * The whole body as text (UTF-8, a broken sequence as U+FFFD, a leading byte-order mark dropped,
 * as `Response.text()` reads it), failing with REPLY_TOO_LARGE as soon as it passes the bound,
 * without reading on; a `content-length` above the bound fails before any byte is read.
 */
export async function readReplyText(response: Response): Promise<string> {
  const length = Number(response.headers.get("content-length"));
  if (Number.isFinite(length) && length > MAX_REPLY_BYTES) {
    void response.body?.cancel().catch(() => {});
    throw new Error(REPLY_TOO_LARGE);
  }
  if (response.body === null) return "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  const pieces: string[] = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    received += value.byteLength;
    if (received > MAX_REPLY_BYTES) {
      void reader.cancel().catch(() => {});
      throw new Error(REPLY_TOO_LARGE);
    }
    pieces.push(decoder.decode(value, { stream: true }));
  }
  pieces.push(decoder.decode());
  return pieces.join("");
}

/** The UTF-8 length of `text`, counted without encoding it. */
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let index = 0; index < text.length; index++) {
    const code = text.charCodeAt(index);
    // A surrogate pair is two code units and four bytes: each unit adds one.
    if (code >= 0x800) bytes += code >= 0xd800 && code <= 0xdfff ? 1 : 2;
    else if (code >= 0x80) bytes += 1;
  }
  return bytes;
}
