// A turn in which the model looks at the project before it answers: each reply that asks for tools
// has its calls run in order and their results sent back, and the model is asked again, until a
// reply asks for none. Every request resends all that came before, so the turn is bounded: at most
// MAX_ROUNDS rounds of calls, and at most a result budget of text sent back.
import type { ApiKeyRecord } from "../keys/keyStore";
import { REQUEST_STOPPED } from "../providers/clients";
import type { TokenUsage } from "../providers/reply";
import type { OnText } from "../providers/streamFormats";
import type { ToolCall, ToolMessage, ToolReply, ToolRound } from "../providers/toolFormats";
import type { SendToolRound } from "../providers/toolSender";
import { callLabel, PROJECT_TOOLS, runProjectTool, type Look, type ToolContext } from "./projectTools";

export const MAX_ROUNDS = 25;
/** The most result text a turn sends back, in UTF-8 bytes. */
export const MAX_RESULT_BYTES = 256 * 1024;
/** A rough size of a token in UTF-8 bytes, to weigh results against a context window. */
const BYTES_PER_TOKEN = 4;

export const TOO_MANY_ROUNDS = `The model asked to look more than ${MAX_ROUNDS} times; stopped here. Send again to let it go on.`;
export const RESULTS_LIMIT_REACHED = "Tool results limit reached for this turn.";

export function waitingText(seconds: number): string {
  return `Waiting for this key's rate limit… ${seconds} s`;
}

/** A round with what each of its calls showed (looks[i] ran calls[i]). */
export interface LookRound extends ToolRound {
  looks: Look[];
}

/** The loop as it stands, for the rows that show it. */
export interface LoopView {
  rounds: readonly LookRound[];
  /** The reply whose calls are running: its text, its calls, and the looks finished so far. */
  running?: { format: ToolRound["format"]; echo: unknown; text: string; calls: readonly ToolCall[]; looks: readonly Look[] };
  /** Seconds until the key's budget lets the next request go; absent when not waiting. */
  waitSeconds?: number;
  /** Which request of the turn is being sent or read (1 for the first). */
  request: number;
}

export interface ToolLoopRequest {
  key: ApiKeyRecord;
  system: string;
  /** The conversation so far and the user's new message. */
  messages: readonly ToolMessage[];
  send: SendToolRound;
  context: Omit<ToolContext, "signal">;
  signal?: AbortSignal;
  onText?: OnText;
  onView?: (view: LoopView) => void;
  /** The result budget in bytes; MAX_RESULT_BYTES unless a smaller one is given. */
  resultLimit?: number;
}

export interface ToolLoopOutcome {
  /** The last reply: the answer, or the one that asked once too often. */
  reply: ToolReply;
  rounds: LookRound[];
  /** All requests' counts added up; absent when no reply said. */
  usage?: TokenUsage;
  /** The input count of the last request: what the conversation weighs now. */
  lastInput?: number;
  /** The reply after the last round still asked for tools; its calls were not run. */
  tooManyRounds?: true;
}

/** A quarter of the model's context window when that is known and smaller than MAX_RESULT_BYTES. */
export function resultLimitFor(contextWindow: number | undefined): number {
  if (contextWindow === undefined || !(contextWindow > 0)) return MAX_RESULT_BYTES;
  return Math.min(MAX_RESULT_BYTES, Math.floor(contextWindow / 4) * BYTES_PER_TOKEN);
}

/**
 * Runs the turn to its answer. Fails as a request fails (ToolsRefused included, for the caller to
 * send again without tools), and with REQUEST_STOPPED on Stop, whether a request or a call runs.
 */
export async function runToolLoop(request: ToolLoopRequest): Promise<ToolLoopOutcome> {
  const { key, system, messages, send, context, signal, onText } = request;
  const limit = request.resultLimit ?? MAX_RESULT_BYTES;
  const rounds: LookRound[] = [];
  let usage: TokenUsage | undefined;
  let sentBytes = 0;
  let view: LoopView = { rounds: [], request: 1 };
  const show = (change: Partial<LoopView>) => {
    view = { ...view, ...change };
    request.onView?.(view);
  };
  for (let number = 1; ; number++) {
    const asked: ToolMessage[] = rounds.length === 0 ? [...messages] : [...messages, { role: "assistant", content: "", rounds: [...rounds] }];
    const reply = await send(key, system, asked, signal, {
      tools: PROJECT_TOOLS,
      ...(onText !== undefined && { onText }),
      // The first request fails on a full budget as any other send does; later ones wait.
      ...(number > 1 && { onWait: (seconds: number) => show({ waitSeconds: seconds === 0 ? undefined : seconds }) }),
    });
    usage = added(usage, reply.usage);
    const outcome: ToolLoopOutcome = { reply, rounds };
    if (usage !== undefined) outcome.usage = usage;
    if (reply.usage !== undefined) outcome.lastInput = reply.usage.input;
    // Calls in a reply cut at the cap may be cut too; the reply ends the turn as it stands.
    if (reply.calls.length === 0 || reply.cutOff) return outcome;
    if (rounds.length === MAX_ROUNDS) return { ...outcome, tooManyRounds: true };
    const calls = reply.calls.map((call, index) => (call.ownId ? { ...call, id: `call_${number}_${index + 1}` } : call));
    const looks: Look[] = [];
    const running = { format: reply.format, echo: reply.echo, text: reply.text, calls };
    show({ running: { ...running, looks: [] } });
    for (const call of calls) {
      if (signal?.aborted) throw new Error(REQUEST_STOPPED);
      let look = await runProjectTool(call, { ...context, signal });
      const bytes = utf8Length(look.content);
      // The model is not sent what the look found, so the row does not count it either.
      if (sentBytes + bytes > limit) look = { content: RESULTS_LIMIT_REACHED, isError: true, summary: callLabel(call) };
      else sentBytes += bytes;
      looks.push(look);
      show({ running: { ...running, looks: [...looks] } });
    }
    rounds.push({
      format: reply.format,
      echo: reply.echo,
      text: reply.text,
      calls,
      results: calls.map((call, index) => ({
        callId: call.id,
        name: call.name,
        content: looks[index].content,
        isError: looks[index].isError,
      })),
      looks,
    });
    if (signal?.aborted) throw new Error(REQUEST_STOPPED);
    show({ rounds: [...rounds], running: undefined, request: number + 1 });
  }
}

export const NOT_RUN = "Stopped before this call ran.";

/**
 * The rounds of a view as history: a round whose calls were stopped part way is kept, its calls
 * that did not finish answered with NOT_RUN, so every call the model made has its result.
 */
export function roundsOfView(view: LoopView): LookRound[] {
  const { running } = view;
  if (running === undefined) return [...view.rounds];
  const looks = running.calls.map(
    (call, index) => running.looks[index] ?? { content: NOT_RUN, isError: true, summary: callLabel(call) },
  );
  return [
    ...view.rounds,
    {
      format: running.format,
      echo: running.echo,
      text: running.text,
      calls: [...running.calls],
      results: running.calls.map((call, index) => ({
        callId: call.id,
        name: call.name,
        content: looks[index].content,
        isError: looks[index].isError,
      })),
      looks,
    },
  ];
}

function added(total: TokenUsage | undefined, more: TokenUsage | undefined): TokenUsage | undefined {
  if (more === undefined) return total;
  if (total === undefined) return { ...more };
  const sum: TokenUsage = { input: total.input + more.input, output: total.output + more.output };
  if (total.reasoning !== undefined || more.reasoning !== undefined) sum.reasoning = (total.reasoning ?? 0) + (more.reasoning ?? 0);
  return sum;
}

const encoder = new TextEncoder();

function utf8Length(text: string): number {
  // Most results are ASCII, where the length is the byte count; only others are encoded.
  // eslint-disable-next-line no-control-regex -- the test is for bytes above 0x7F
  return /^[\x00-\x7f]*$/.test(text) ? text.length : encoder.encode(text).length;
}
