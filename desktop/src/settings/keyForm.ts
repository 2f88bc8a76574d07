// The add-key form's values and rules, apart from how the form is drawn.
import type { ApiKeyInput } from "../keys";
import { providerCatalog, type ProviderInfo } from "../providers";

export const RPM_MIN = 1;
export const RPM_MAX = 300;
export const MAX_TOKENS_STEP = 512;
export const MAX_TOKENS_MIN = 512;
/** The largest multiple of the step that does not pass 200,000. */
export const MAX_TOKENS_MAX = Math.floor(200_000 / MAX_TOKENS_STEP) * MAX_TOKENS_STEP;

/** The provider that needs no key. */
export const KEYLESS_PROVIDER = "ollama";

/** What the add form holds while it is open; the key is shown only in its own field. */
export type KeyDraft = ApiKeyInput;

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

export function keyRequired(provider: string): boolean {
  return provider !== KEYLESS_PROVIDER;
}

export type MissingField = "label" | "key" | "baseUrl";

/**
 * Required fields left empty, in the order of the form. Only emptiness counts for the label and
 * the key (a label of spaces passes); the base URL counts as empty also when it is only spaces,
 * since it is stored trimmed and a key without an endpoint can never be used.
 */
export function missingFields(draft: KeyDraft): MissingField[] {
  const missing: MissingField[] = [];
  if (draft.label === "") missing.push("label");
  if (draft.key === "" && keyRequired(draft.provider)) missing.push("key");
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
  };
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
