// How servers say that a model cannot take tools. A turn is then sent again without them, and the
// key and model are remembered for the run, so the next turn does not ask again.
//
// Recognised: Ollama's 400 "<model> does not support tools"; OpenAI-compatible servers' 400 that
// names `tools` (a `param` of "tools", or a message such as vLLM's validation error "tools: Extra
// inputs are not permitted"); llama.cpp's "Unsupported param: tools" (answered with 500 by some
// versions); Gemini's 400 "Function calling is not enabled for models/…".
import { member } from "./clients";
import { ProviderError } from "./errors";

/** The model refused the request because it declared tools. */
export class ToolsRefused extends ProviderError {
  constructor(message: string, status: number) {
    super(message, status);
    this.name = "ToolsRefused";
  }
}

const REFUSAL_STATUSES = new Set([400, 422, 500]);

const NAMES_TOOLS = /\b(?:tools?|function calling)\b/i;
const SAYS_NOT_TAKEN =
  /\b(?:does not support|doesn't support|not supported|unsupported|not enabled|not permitted|not allowed)\b/i;

/** `error` is the error member of the answer: an object with a message, or a bare text. */
export function refusesTools(status: number, error: unknown): boolean {
  if (!REFUSAL_STATUSES.has(status)) return false;
  const param = member(error, "param");
  // "tools[0].function.parameters" and the like are about one declaration, not about tools.
  if (status !== 500 && (param === "tools" || param === "tool_choice")) return true;
  const message = typeof error === "string" ? error : member(error, "message");
  if (typeof message !== "string") return false;
  return NAMES_TOOLS.test(message) && (SAYS_NOT_TAKEN.test(message) || /extra inputs/i.test(message));
}
