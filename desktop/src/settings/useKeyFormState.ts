// The state a key form keeps while it is open (or, for the add form, while the panel is shown):
// the draft, the key's visibility, the busy flag and the two kinds of error.
import { useState } from "react";
import { failureText } from "../bridge";
import { missingFields, missingFieldsMessage, type KeyDraft, type KeyFormMode, type MissingField } from "./keyForm";

export interface KeyFormState {
  draft: KeyDraft;
  setDraft: (draft: KeyDraft | ((current: KeyDraft) => KeyDraft)) => void;
  keyShown: boolean;
  toggleKeyShown: () => void;
  saving: boolean;
  /** The validation message, else the store's failure; empty when there is none. */
  error: string;
  /** Required fields still empty, once an attempt to save was stopped by them. */
  missing: MissingField[];
  /** Attempts to save stopped by empty fields; each takes the focus to the first of them. */
  stoppedSaves: number;
  /**
   * Validates, then runs `store` with the draft while busy. True when it stored; a failure is
   * shown as the form error, with "Failed to save key" when it carries no text.
   */
  save: (store: (draft: KeyDraft) => Promise<unknown>) => Promise<boolean>;
  /** Clears the errors, as Cancel does; what was typed stays. */
  dismiss: () => void;
}

export function useKeyFormState(mode: KeyFormMode, initial: () => KeyDraft): KeyFormState {
  const [draft, setDraft] = useState<KeyDraft>(initial);
  const [keyShown, setKeyShown] = useState(false);
  const [saving, setSaving] = useState(false);
  // A failure of the key store; the validation message comes first.
  const [storeError, setStoreError] = useState("");
  // Set by the first attempt to save with required fields empty: from then on the form points out
  // the fields that are still empty as they are filled, until it is cancelled or saved.
  const [validating, setValidating] = useState(false);
  const [stoppedSaves, setStoppedSaves] = useState(0);
  const missing = validating ? missingFields(draft, mode) : [];

  async function save(store: (draft: KeyDraft) => Promise<unknown>): Promise<boolean> {
    if (missingFields(draft, mode).length > 0) {
      setValidating(true);
      setStoppedSaves((count) => count + 1);
      setStoreError("");
      return false;
    }
    setSaving(true);
    setStoreError("");
    try {
      await store(draft);
      setValidating(false);
      return true;
    } catch (failure) {
      setStoreError(failureText(failure) ?? "Failed to save key");
      return false;
    } finally {
      setSaving(false);
    }
  }

  return {
    draft,
    setDraft,
    keyShown,
    toggleKeyShown: () => setKeyShown((shown) => !shown),
    saving,
    error: missingFieldsMessage(missing) || storeError,
    missing,
    stoppedSaves,
    save,
    dismiss: () => {
      setStoreError("");
      setValidating(false);
    },
  };
}
