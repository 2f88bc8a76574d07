// The key form's values and rules, for adding a key and for editing one, apart from how the form
// is drawn.
import type { ApiKeyInput, ApiKeyUpdate, KeySummary } from "../keys";
import { providerCatalog, type ProviderInfo } from "../providers";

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

/** What the form holds while it is open; the key is shown only in its own field. */
export type KeyDraft = ApiKeyInput & { streamReplies: boolean };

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
    maxTokens: 4096,
    // Off, so that a key added with the defaults asks for whole replies as every server allows.
    streamReplies: false,
  };
}

/**
 * Choosing a provider replaces the endpoint and model with its defaults, and names an unnamed key
 * after it; a label already typed is kept, even when it names another provider.
 */
export function chooseProvider(draft: KeyDraft, provider: ProviderInfo): KeyDraft {
  return {
    ...draft,
    provider: provider.id,
    baseUrl: provider.defaultUrl,
    model: provider.defaultModel,
    label: draft.label === "" ? provider.name : draft.label,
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
 * Required fields left empty, in the order of the form. Only emptiness counts for the label and
 * the key (a label of spaces passes); the base URL counts as empty also when it is only spaces,
 * since it is stored trimmed and a key without an endpoint can never be used.
 */
export function missingFields(draft: KeyDraft, mode: KeyFormMode = "add"): MissingField[] {
  const missing: MissingField[] = [];
  if (draft.label === "") missing.push("label");
  // An edit's empty key keeps the stored one.
  if (draft.key === "" && mode === "add" && keyRequired(draft.provider)) missing.push("key");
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

/** What the key store is given: the label, endpoint and model trimmed, the key exactly as typed. */
export function draftInput(draft: KeyDraft): ApiKeyInput {
  return {
    provider: draft.provider,
    label: draft.label.trim(),
    key: draft.key,
    baseUrl: draft.baseUrl.trim(),
    model: draft.model.trim(),
    rpmLimit: draft.rpmLimit,
    maxTokens: draft.maxTokens,
    streamReplies: draft.streamReplies,
    readsProject: draft.readsProject === true,
  };
}

/** What an edit stores: as for a new key, and the empty key stands for the stored one. */
export function draftUpdate(draft: KeyDraft): ApiKeyUpdate {
  const { label, key, baseUrl, model, rpmLimit, maxTokens, streamReplies, readsProject } = draftInput(draft);
  return { label, key, baseUrl, model, rpmLimit, maxTokens, streamReplies, readsProject };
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
