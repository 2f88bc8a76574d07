import { KeyRound, Plus, Server } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useAppServices } from "../appServices";
import { failureText } from "../bridge";
import type { KeyStore, KeySummary } from "../keys";
import { AddKeyForm } from "./AddKeyForm";
import {
  draftInput,
  initialDraft,
  missingFields,
  missingFieldsMessage,
  type KeyDraft,
  type MissingField,
} from "./keyForm";
import { KeyRow } from "./KeyRow";
import "./settings.css";

interface KeyList {
  keys: KeySummary[];
  activeId: string | null;
}

function readKeyList(keys: KeyStore): KeyList {
  return { keys: keys.listKeySummaries(), activeId: keys.getActiveKey()?.id ?? null };
}

export function SettingsPanel() {
  const { keys } = useAppServices();
  const [list, setList] = useState<KeyList>(() => readKeyList(keys));
  const [formOpen, setFormOpen] = useState(false);
  // Kept while the panel is shown, also while the form is closed: reopening shows what was typed.
  const [draft, setDraft] = useState<KeyDraft>(initialDraft);
  const [keyShown, setKeyShown] = useState(false);
  const [saving, setSaving] = useState(false);
  // A failure of the key store; the validation message below comes first.
  const [formError, setFormError] = useState("");
  // Set by the first attempt to save with required fields empty: from then on the form points out
  // the fields that are still empty as they are filled, until it is cancelled or saved.
  const [validating, setValidating] = useState(false);
  // Counts the attempts stopped by empty fields; each one takes the user to the first of them.
  const [stoppedSaves, setStoppedSaves] = useState(0);
  const missing: MissingField[] = validating ? missingFields(draft) : [];
  const shownError = missingFieldsMessage(missing) || formError;
  const loadFailure = keys.loadFailure();

  const refresh = () => setList(readKeyList(keys));

  async function save(event?: FormEvent) {
    event?.preventDefault();
    if (missingFields(draft).length > 0) {
      setValidating(true);
      setStoppedSaves((count) => count + 1);
      setFormError("");
      return;
    }
    setSaving(true);
    setFormError("");
    try {
      await keys.addApiKey(draftInput(draft));
      setValidating(false);
      setFormOpen(false);
      setDraft((current) => ({ ...current, label: "", key: "" }));
      refresh();
    } catch (failure) {
      setFormError(failureText(failure) ?? "Failed to save key");
    } finally {
      setSaving(false);
    }
  }

  function cancel() {
    setFormOpen(false);
    setFormError("");
    setValidating(false);
  }

  function use(id: string) {
    try {
      keys.setActiveKey(id);
    } catch {
      // The store refused: the marker stays where it was.
      return;
    }
    setList((current) => ({ ...current, activeId: id }));
  }

  async function remove(id: string) {
    try {
      await keys.deleteApiKey(id);
    } catch {
      // The store refused: the list stays as it was shown.
      return;
    }
    refresh();
  }

  return (
    <div className="panel settings-panel">
      <header className="panel-header settings-header">
        <div>
          <h2>Keys &amp; Settings</h2>
          <p className="settings-sub">
            API keys are stored locally on this device — never sent to our servers.
          </p>
        </div>
        <button
          type="button"
          className="primary-btn small"
          aria-expanded={formOpen}
          onClick={() => setFormOpen((open) => !open)}
        >
          <Plus size={14} aria-hidden="true" />
          Add key
        </button>
      </header>

      {loadFailure !== null && (
        <p className="error-text settings-error" role="alert">
          {loadFailure}
        </p>
      )}

      {formOpen && (
        <AddKeyForm
          draft={draft}
          onDraftChange={setDraft}
          keyShown={keyShown}
          onToggleKeyShown={() => setKeyShown((shown) => !shown)}
          saving={saving}
          error={shownError}
          missing={missing}
          stoppedSaves={stoppedSaves}
          onSave={save}
          onCancel={cancel}
        />
      )}

      <div className="settings-list">
        {list.keys.length === 0 ? (
          <div className="settings-empty">
            <KeyRound size={32} aria-hidden="true" />
            <p>No API keys yet</p>
            <p>Add a key to start using the agent.</p>
          </div>
        ) : (
          list.keys.map((summary) => (
            <KeyRow
              key={summary.id}
              summary={summary}
              active={summary.id === list.activeId}
              onUse={() => use(summary.id)}
              onDelete={() => void remove(summary.id)}
            />
          ))
        )}
      </div>

      <div className="settings-note">
        <Server size={18} className="muted-icon" aria-hidden="true" />
        <div>
          <p className="settings-note-title">Local-only storage</p>
          <p className="settings-note-body">
            Your keys are kept on this machine, in the system's credential store. They are used
            directly from the desktop app to call your chosen LLM provider.
          </p>
        </div>
      </div>
    </div>
  );
}
