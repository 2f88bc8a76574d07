// Raising a key's output-token cap after a reply ended at it. Today's models think inside the cap,
// so a whole-file answer can need far more than the key allows; one press saves a larger cap on
// the key and asks again. No React here.
import type { ApiKeyRecord, KeyStore } from "../keys/keyStore";

/** The most a raise goes to: Anthropic's largest output cap, in whole 512-token steps. */
export const MAX_RAISED_TOKENS = 199_680;

/** What a raise reads of the key: its cap, and the model's own output limit when its list gave one. */
export type BudgetKey = Pick<ApiKeyRecord, "maxTokens"> & { outputLimit?: number };

/**
 * The cap a raise goes to: twice the key's, within the model's output limit and MAX_RAISED_TOKENS;
 * undefined when the key is there already.
 */
export function raisedMaxTokens(key: BudgetKey): number | undefined {
  const raised = Math.min(2 * key.maxTokens, key.outputLimit ?? Infinity, MAX_RAISED_TOKENS);
  return raised > key.maxTokens ? raised : undefined;
}

export function raiseLabel(maxTokens: number): string {
  return `Raise to ${maxTokens.toLocaleString("en-US")} and retry`;
}

/** Saves `maxTokens` on the key, everything else as it is; fails as the key store fails. */
export async function saveMaxTokens(
  keys: Pick<KeyStore, "updateApiKey">,
  key: ApiKeyRecord,
  maxTokens: number,
): Promise<void> {
  await keys.updateApiKey(key.id, {
    label: key.label,
    // The empty key keeps the stored one.
    key: "",
    baseUrl: key.baseUrl,
    model: key.model,
    rpmLimit: key.rpmLimit,
    maxTokens,
    streamReplies: key.streamReplies === true,
  });
}
