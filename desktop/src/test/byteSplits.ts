// The ways a network can hand over a body: whole, a byte at a time, in two at every byte, and at
// cut points drawn from a fixed seed. Each way is named with its cut points, so a failure says
// exactly which reads broke the reader.

export interface Split {
  name: string;
  chunks: Uint8Array[];
}

/** The fixed seed of the drawn cut points; change it only with a reason. */
export const SPLIT_SEED = 0x5eed17;

/** Every way to split `bytes` that the reader tests feed it. */
export function byteSplits(bytes: Uint8Array, drawn = 40): Split[] {
  const splits: Split[] = [
    { name: "all at once", chunks: [bytes] },
    { name: "byte by byte", chunks: Array.from(bytes, (byte) => Uint8Array.of(byte)) },
  ];
  for (let at = 1; at < bytes.length; at++) splits.push(cutAt(bytes, [at]));
  const random = mulberry32(SPLIT_SEED);
  for (let draw = 0; draw < drawn && bytes.length > 1; draw++) {
    const count = 1 + Math.floor(random() * Math.min(24, bytes.length - 1));
    const cuts = new Set<number>();
    while (cuts.size < count) cuts.add(1 + Math.floor(random() * (bytes.length - 1)));
    const split = cutAt(
      bytes,
      [...cuts].sort((a, b) => a - b),
    );
    splits.push({ ...split, name: `seed ${SPLIT_SEED.toString(16)} draw ${draw}: ${split.name}` });
  }
  return splits;
}

function cutAt(bytes: Uint8Array, cuts: number[]): Split {
  const chunks: Uint8Array[] = [];
  let start = 0;
  for (const cut of [...cuts, bytes.length]) {
    chunks.push(bytes.slice(start, cut));
    start = cut;
  }
  return { name: `cut at ${cuts.join(", ")}`, chunks };
}

/** The chunks as a response body delivers them: one read each. */
export function bodyOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  let next = 0;
  return new ReadableStream({
    pull(controller) {
      if (next < chunks.length) controller.enqueue(chunks[next++]);
      else controller.close();
    },
  });
}

/** A small seeded generator, so the drawn cuts are the same on every run and machine. */
function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let mixed = state;
    mixed = Math.imul(mixed ^ (mixed >>> 15), mixed | 1);
    mixed ^= mixed + Math.imul(mixed ^ (mixed >>> 7), mixed | 61);
    return ((mixed ^ (mixed >>> 14)) >>> 0) / 4294967296;
  };
}
