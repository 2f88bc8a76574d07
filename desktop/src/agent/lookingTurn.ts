// How a turn asks the model when the key lets it read the project: through the tool loop, with
// the tools' line added to the system prompt. A key without that choice, a model that refused
// tools earlier in the run, or a turn without the looks' means is asked as before, byte for byte.
import type { ApiKeyRecord } from "../keys/keyStore";
import type { ChatReply } from "../providers/reply";
import type { SendChat } from "../providers/sendChat";
import type { OnText } from "../providers/streamFormats";
import type { ToolMessage } from "../providers/toolFormats";
import { ToolsRefused } from "../providers/toolRefusals";
import type { SendToolRound } from "../providers/toolSender";
import { TOOLS_PROMPT_LINE, type ToolFiles } from "./projectTools";
import { resultLimitFor, runToolLoop, TOO_MANY_ROUNDS, type LookRound, type LoopView } from "./toolLoop";

export const CANNOT_READ_FILES = "This model cannot read files itself; attach them instead.";

/** What a turn gives for the model's looks: where, what the user attached, and who watches. */
export interface TurnLooks {
  root: string;
  /** The files attached in this conversation and folder, by projectPathKey. */
  attached: ReadonlySet<string>;
  onView?: (view: LoopView) => void;
}

export interface LookingAnswer extends ChatReply {
  /** The rounds of looks before the answer; absent when the model was asked without tools. */
  rounds?: LookRound[];
  /** A line about the looks as a whole (the model cannot take tools, or asked too often). */
  lookNotice?: string;
  /** The input count of the turn's last request. */
  lastInput?: number;
}

export interface LookingDependencies {
  sendChat: SendChat;
  sendTools?: SendToolRound;
  files?: ToolFiles;
}

/** Whether the key lets the model read the project. */
export function readsProject(key: ApiKeyRecord): boolean {
  return (key as ApiKeyRecord & { readsProject?: unknown }).readsProject === true;
}

export type AskModel = (
  key: ApiKeyRecord,
  system: string,
  messages: ToolMessage[],
  signal: AbortSignal | undefined,
  onText: OnText | undefined,
  looks: TurnLooks | undefined,
) => Promise<LookingAnswer>;

/** Lives for the run, and so does what it learnt: the keys and models that refused tools. */
export function createModelAsker({ sendChat, sendTools, files }: LookingDependencies): AskModel {
  const refused = new Set<string>();

  return async (key, system, messages, signal, onText, looks) => {
    const remembered = `${key.id}\n${key.model}`;
    if (!readsProject(key) || sendTools === undefined || files === undefined || looks === undefined || refused.has(remembered)) {
      return sendChat(key, system, messages, signal, onText);
    }
    try {
      const outcome = await runToolLoop({
        key,
        system: `${system}\n${TOOLS_PROMPT_LINE}`,
        messages,
        send: sendTools,
        context: { files, root: looks.root, attached: looks.attached },
        signal,
        ...(onText !== undefined && { onText }),
        ...(looks.onView !== undefined && { onView: looks.onView }),
        resultLimit: resultLimitFor(contextWindowOf(key)),
      });
      const answer: LookingAnswer = { text: outcome.reply.text, cutOff: outcome.reply.cutOff, rounds: outcome.rounds };
      if (outcome.usage !== undefined) answer.usage = outcome.usage;
      if (outcome.lastInput !== undefined) answer.lastInput = outcome.lastInput;
      if (outcome.tooManyRounds) answer.lookNotice = TOO_MANY_ROUNDS;
      return answer;
    } catch (failure) {
      if (!(failure instanceof ToolsRefused)) throw failure;
    }
    refused.add(remembered);
    // Once more as without the choice: today's request.
    const plain: LookingAnswer = { ...(await sendChat(key, system, messages, signal, onText)) };
    plain.lookNotice = CANNOT_READ_FILES;
    return plain;
  };
}

/** The model's context window in tokens, where the key's model list gave it. */
function contextWindowOf(key: ApiKeyRecord): number | undefined {
  const window = (key as ApiKeyRecord & { contextWindow?: unknown }).contextWindow;
  return typeof window === "number" ? window : undefined;
}
