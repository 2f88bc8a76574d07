// The key form's values and rules, for adding a key and for editing one, apart from how the form
// is drawn.
import { checkedLimits, type ApiKeyInput, type ApiKeyUpdate, type KeySummary, type ModelEndpoint, type ModelLimits } from "../keys";
import { providerCatalog, type ProviderInfo } from "../providers";
import type { ListedModel, ModelListKey } from "../providers/modelList";
import { sendsKeyInClear } from "./clearTextUrl";

export const RPM_MIN = 1;
export const RPM_MAX = 300;
export const MAX_TOKENS_STEP = 512;
export const MAX_TOKENS_MIN = 512;
/** The largest multiple of the step that does not pass 200,000. */
export const MAX_TOKENS_MAX = Math.floor(200_000 / MAX_TOKENS_STEP) * MAX_TOKENS_STEP;

export const STREAM_REPLIES_LABEL = "Show replies as they are written";
export const STREAM_REPLIES_HINT =
  "The reply appears while the model writes it; turn off for servers that cannot stream.";

export const READS_PROJECT_LABEL = "Let the model read project files";
export const READS_PROJECT_HINT =
  "It can list, search and read files in the project folder; it never writes without Apply. Hidden files and files named like secrets stay closed to it unless you attach them.";

/** The provider that needs no key. */
export const KEYLESS_PROVIDER = "ollama";

/**
 * What the form holds while it is open; the key is shown only in its own field. The model's limits
 * are not typed: they come from the list when the key is saved.
 */
export type KeyDraft = Omit<ApiKeyInput, "limits"> & {
  streamReplies: boolean;
  /** Set once the user moves the Max tokens slider: a provider chip then keeps the value. */
  maxTokensMoved: boolean;
};

/** Adding a new key, or editing a stored one (whose provider is fixed and key may stay empty). */
export type KeyFormMode = "add" | "edit";

export function initialDraft(): KeyDraft {
  const first = providerCatalog[0];
  return {
    provider: first.id,
    label: "",
    key: "",
    baseUrl: first.defaultUrl,
    model: first.defaultModel,
    rpmLimit: 50,
    maxTokens: first.defaultMaxTokens,
    // Off, so that a key added with the defaults asks for whole replies as every server allows.
    streamReplies: false,
    maxTokensMoved: false,
  };
}

/**
 * Choosing a provider replaces the endpoint and model with its defaults, and names an unnamed key
 * after it; a label already typed is kept, even when it names another provider. The output budget
 * becomes the provider's own unless the user has set one in this form.
 */
export function chooseProvider(draft: KeyDraft, provider: ProviderInfo): KeyDraft {
  return {
    ...draft,
    provider: provider.id,
    baseUrl: provider.defaultUrl,
    model: provider.defaultModel,
    label: draft.label === "" ? provider.name : draft.label,
    maxTokens: draft.maxTokensMoved ? draft.maxTokens : provider.defaultMaxTokens,
  };
}

/** An edit starts from the record as stored, with the key field empty: empty keeps the stored key. */
export function editDraft(summary: KeySummary): KeyDraft {
  return {
    provider: summary.provider,
    label: summary.label,
    key: "",
    baseUrl: summary.baseUrl,
    model: summary.model,
    rpmLimit: summary.rpmLimit,
    maxTokens: summary.maxTokens,
    streamReplies: summary.streamReplies === true,
    readsProject: summary.readsProject === true,
    // A stored key has a value of its own, and its provider is fixed.
    maxTokensMoved: true,
  };
}

export function keyRequired(provider: string): boolean {
  return provider !== KEYLESS_PROVIDER;
}

/**
 * The providers whose chip loads the model list at once: a local server and a custom endpoint
 * need no key, so there is nothing to wait for. A cloud provider's list waits for its key.
 */
export function listsOnChoice(provider: string): boolean {
  return provider === KEYLESS_PROVIDER || provider === "custom";
}

export type MissingField = "label" | "key" | "baseUrl";

/**
 * Required fields left empty, in the order of the form. Only emptiness counts for the label (a
 * label of spaces passes); the key and the base URL count as empty also when they are only
 * spaces, since both are stored trimmed and neither is any use empty.
 */
export function missingFields(draft: KeyDraft, mode: KeyFormMode = "add"): MissingField[] {
  const missing: MissingField[] = [];
  if (draft.label === "") missing.push("label");
  // An edit's empty key keeps the stored one.
  if (draft.key.trim() === "" && mode === "add" && keyRequired(draft.provider)) missing.push("key");
  if (draft.baseUrl.trim() === "") missing.push("baseUrl");
  return missing;
}

const ALONE: Record<MissingField, string> = {
  label: "Enter a label for this key.",
  key: "Enter the API key.",
  baseUrl: "Enter the base URL.",
};
const TOGETHER: Record<MissingField, string> = {
  label: "a label",
  key: "the API key",
  baseUrl: "the base URL",
};

/** The form error for the required fields left empty; the empty text when there are none. */
export function missingFieldsMessage(missing: readonly MissingField[]): string {
  if (missing.length === 0) return "";
  if (missing.length === 1) return ALONE[missing[0]];
  const parts = missing.map((field) => TOGETHER[field]);
  return `Enter ${parts.slice(0, -1).join(", ")} and ${parts.at(-1)}.`;
}

/**
 * What the key store is given: the label, key, endpoint and model trimmed (a key never holds white
 * space; a pasted one may end in a line end), and the model's limits when its list gave them.
 */
export function draftInput(draft: KeyDraft, limits?: ModelLimits): ApiKeyInput {
  const input: ApiKeyInput = {
    provider: draft.provider,
    label: draft.label.trim(),
    key: draft.key.trim(),
    baseUrl: draft.baseUrl.trim(),
    model: draft.model.trim(),
    rpmLimit: draft.rpmLimit,
    maxTokens: draft.maxTokens,
    streamReplies: draft.streamReplies,
    readsProject: draft.readsProject === true,
  };
  if (limits !== undefined) input.limits = limits;
  return input;
}

/**
 * What an edit stores: as for a new key, and the empty key stands for the stored one. Without
 * limits the store keeps those it has while the model and base URL stay.
 */
export function draftUpdate(draft: KeyDraft, limits?: ModelLimits): ApiKeyUpdate {
  // Every member of a new key's input but the provider, which an edit never changes.
  const update: ApiKeyUpdate & { provider?: string } = { ...draftInput(draft, limits) };
  delete update.provider;
  return update;
}

/** The edit form's key placeholder: the stored key, masked, is kept unless another is typed. */
export function unchangedKeyPlaceholder(keyPreview: string): string {
  return `${keyPreview} (unchanged)`;
}

export function notOfferedMessage(model: string): string {
  return `"${model}" is not offered to this key. Pick a model from the list.`;
}

export function modelListFailureMessage(reason: string): string {
  return `Could not load the model list: ${reason}`;
}

/**
 * Whether to say that the model is not among those listed. Nothing is said before a list has
 * loaded, for an empty model, or for an empty list: a proxy or local server that lists nothing
 * says nothing about which models it serves.
 */
export function modelNotOffered(model: string, listed: readonly string[] | null): boolean {
  const chosen = model.trim();
  return listed !== null && listed.length > 0 && chosen !== "" && !listed.includes(chosen);
}

/** The listed models that hold the typed text, in list order; all of them for an empty text. */
export function matchingModels(listed: readonly string[], typed: string): string[] {
  const text = typed.trim().toLowerCase();
  return text === "" ? [...listed] : listed.filter((model) => model.toLowerCase().includes(text));
}

/** A sample of how a key of this provider begins, for the key field's placeholder. */
export function keyPlaceholder(provider: string): string {
  switch (provider) {
    case KEYLESS_PROVIDER:
      return "(no key needed)";
    case "anthropic":
      return "sk-ant-…";
    case "gemini":
      return "AIza…";
    case "groq":
      return "gsk_…";
    default:
      return "sk-…";
  }
}

/** How a listing was asked for: by itself (a changed field left, a chip, the form opening), by "Refresh models", or by "Load models anyway". */
export type ListTrigger = "auto" | "refresh" | "anyway";

/** What a listing would send; or why it waits: the address is not encrypted, or no key may go there. */
export type ListDecision = { send: ModelListKey } | { hold: "clear-text" | "needs-key" };

/** The stored key of an edit and the address it was saved with: it is sent nowhere else. */
export type StoredKey = { key: string; baseUrl: string };

export const LOAD_ANYWAY = "Load models anyway";
export const TYPE_KEY_OR_SAVE = "Type the key, or save first.";

/**
 * Which key a listing may carry, and where. A stored key goes only to its stored base URL: with a
 * base URL changed and not yet saved, only a key typed in this form is sent. Toward an address
 * that would carry the key in the clear nothing is sent by itself, only on "Load models anyway".
 */
export function modelListRequest(draft: KeyDraft, stored: StoredKey | undefined, trigger: ListTrigger): ListDecision {
  const baseUrl = draft.baseUrl.trim();
  if (sendsKeyInClear(baseUrl) && trigger !== "anyway") return { hold: "clear-text" };
  let key = draft.key.trim();
  if (key === "" && stored !== undefined && stored.key !== "") {
    if (baseUrl !== stored.baseUrl) return { hold: "needs-key" };
    key = stored.key;
  }
  return { send: { provider: draft.provider, key, baseUrl } };
}

/**
 * What the loaded list says of the draft's model: its limits when the list was read for the
 * draft's base URL and names the model; undefined when it says nothing of it.
 */
export function listedLimits(
  list: { models: readonly ListedModel[]; baseUrl: string } | null,
  draft: Pick<KeyDraft, "model" | "baseUrl">,
): ModelLimits | undefined {
  if (list === null || list.baseUrl !== draft.baseUrl.trim()) return undefined;
  const listed = list.models.find((model) => model.id === draft.model.trim());
  if (listed === undefined) return undefined;
  const { contextWindow, outputLimit, shutdownDate } = listed;
  return checkedLimits({ contextWindow, outputLimit, shutdownDate });
}

/** The stored limits of an edited key, while the draft still names its model at its address. */
export function storedLimits(
  stored: (ModelEndpoint & ModelLimits) | undefined,
  draft: Pick<KeyDraft, "model" | "baseUrl">,
): ModelLimits | undefined {
  if (stored === undefined || stored.model !== draft.model.trim() || stored.baseUrl !== draft.baseUrl.trim()) {
    return undefined;
  }
  const { contextWindow, outputLimit, shutdownDate } = stored;
  return checkedLimits({ contextWindow, outputLimit, shutdownDate });
}

/** The note under the Max tokens slider when the model writes less; saving stays allowed. */
export function writesAtMostMessage(model: string, outputLimit: number): string {
  return `${model} writes at most ${outputLimit.toLocaleString()} tokens.`;
}

export const OLLAMA_CONTEXT_NOTE =
  "Ollama may cut long conversations to the model's context length without saying so; raise it in Ollama for long chats.";

export const PICK_ANOTHER_MODEL_HERE = "Edit this key to pick another model.";

/** "Shuts down on " and the day in the user's own way of writing dates. */
export function shutdownText(day: string): string {
  const date = new Date(`${day}T00:00:00Z`);
  return `Shuts down on ${date.toLocaleDateString(undefined, { dateStyle: "long", timeZone: "UTC" })}`;
}

/** Whether the day has come, by the calendar where the user is. */
export function shutdownReached(day: string, now: number): boolean {
  const today = new Date(now);
  const local = [today.getFullYear(), today.getMonth() + 1, today.getDate()]
    .map((part, index) => String(part).padStart(index === 0 ? 4 : 2, "0"))
    .join("-");
  return local >= day;
}
