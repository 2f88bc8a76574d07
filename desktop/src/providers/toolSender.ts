// How a turn that lets the model use tools asks it: each request within the key's per-minute
// budget and recorded as the key's use, like every other request (see sendChat), in the format of
// the key's provider. A request that the budget holds back can wait for its moment instead of
// failing: a turn part way through its rounds should not end on the limit.
import type { ApiKeyRecord } from "../keys/keyStore";
import type { RateLimiter } from "../keys/rateLimiter";
import { checkBaseUrl, REQUEST_STOPPED, type ClientOptions } from "./clients";
import { MaxTokensRefused } from "./errors";
import { rateLimitMessage } from "./sendChat";
import type { OnText } from "./streamFormats";
import { TOOL_CLIENTS, toolFormatOf } from "./toolClients";
import type { ToolDeclaration, ToolMessage, ToolReply, ToolWireFormat } from "./toolFormats";

export interface ToolSendOptions {
  tools: readonly ToolDeclaration[];
  onText?: OnText;
  /**
   * Given when a full budget should be waited out: called with the whole seconds left, again as
   * they run down, and with 0 when the request goes. Without it a full budget fails at once.
   */
  onWait?: (seconds: number) => void;
}

export type SendToolRound = (
  record: ApiKeyRecord,
  system: string,
  messages: readonly ToolMessage[],
  signal: AbortSignal | undefined,
  options: ToolSendOptions,
) => Promise<ToolReply & { format: ToolWireFormat }>;

export interface ToolSenderDependencies {
  keys: {
    markKeyUsed(id: string): void;
    /** Keeps on the key that its model takes only max_completion_tokens, where the store can. */
    rememberMaxTokensMember?(id: string, record: ApiKeyRecord): void;
  };
  limiter: Pick<RateLimiter, "admitRequest" | "nextAdmission">;
  /** The limiter's clock. */
  now: () => number;
  /** A pause that ends early, failing, when the signal aborts; real time unless given. */
  sleep?: (milliseconds: number, signal: AbortSignal | undefined) => Promise<void>;
}

/** Longest single pause while waiting, so the seconds shown count down. */
const WAIT_STEP_MS = 1000;

export function createToolSender({ keys, limiter, now, sleep = pause }: ToolSenderDependencies): SendToolRound {
  // Chat completions models that refused max_tokens and could not be kept on their key, by key,
  // model and address, as sendChat keeps them.
  const completionTokensKeys = new Set<string>();

  async function admit(record: ApiKeyRecord, signal: AbortSignal | undefined, onWait?: (seconds: number) => void) {
    let waited = false;
    while (!limiter.admitRequest(record)) {
      if (onWait === undefined) throw new Error(rateLimitMessage(record.rpmLimit));
      if (signal?.aborted) throw new Error(REQUEST_STOPPED);
      const left = Math.max(0, limiter.nextAdmission(record) - now());
      onWait(Math.max(1, Math.ceil(left / 1000)));
      waited = true;
      await sleep(Math.max(1, Math.min(WAIT_STEP_MS, left)), signal);
    }
    if (waited) onWait?.(0);
    keys.markKeyUsed(record.id);
  }

  return async (record, system, messages, signal, { tools, onText, onWait }) => {
    checkBaseUrl(record.baseUrl);
    await admit(record, signal, onWait);
    const format = toolFormatOf(record.provider);
    const options: ClientOptions = { now };
    if (onText !== undefined) options.onText = onText;
    const send = (extra: ClientOptions = {}) =>
      TOOL_CLIENTS[format](record, system, messages, tools, signal, { ...options, ...extra });
    if (format !== "chat") return { ...(await send()), format };
    const remembered = `${record.id}\n${record.model}\n${record.baseUrl}`;
    const stored = (record as ApiKeyRecord & { maxTokensMember?: unknown }).maxTokensMember;
    if (stored === "max_completion_tokens" || completionTokensKeys.has(remembered)) {
      return { ...(await send({ tokenCap: "max_completion_tokens" })), format };
    }
    try {
      return { ...(await send()), format };
    } catch (failure) {
      if (!(failure instanceof MaxTokensRefused)) throw failure;
    }
    try {
      if (keys.rememberMaxTokensMember === undefined) throw new Error("kept for the run only");
      keys.rememberMaxTokensMember(record.id, record);
    } catch {
      completionTokensKeys.add(remembered);
    }
    await admit(record, signal, onWait);
    return { ...(await send({ tokenCap: "max_completion_tokens" })), format };
  };
}

function pause(milliseconds: number, signal: AbortSignal | undefined): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new Error(REQUEST_STOPPED));
      return;
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, milliseconds);
    const onAbort = () => {
      clearTimeout(timer);
      reject(new Error(REQUEST_STOPPED));
    };
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}
