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

export type MissingField = "label" | "key";

/** Required fields left empty, in the order of the form. Only emptiness counts, not spaces. */
export function missingFields(draft: KeyDraft): MissingField[] {
  const missing: MissingField[] = [];
  if (draft.label === "") missing.push("label");
  if (draft.key === "" && keyRequired(draft.provider)) missing.push("key");
  return missing;
}

export function missingFieldsMessage(missing: readonly MissingField[]): string {
  if (missing.length === 2) return "Enter a label and the API key.";
  return missing[0] === "label" ? "Enter a label for this key." : "Enter the API key.";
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
