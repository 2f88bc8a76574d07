import { KeyRound, Plus, Server } from "lucide-react";
import { useState, type FormEvent } from "react";
import { keptConversationsOf, useAppServices } from "../appServices";
import { ConversationsSection } from "./ConversationsSection";
import type { KeyStore, KeySummary } from "../keys";
import { EditKeyForm } from "./EditKeyForm";
import { draftInput, initialDraft, listedLimits, modelListRequest, type KeyDraft, type ListTrigger } from "./keyForm";
import { KeyForm } from "./KeyForm";
import { KeyRow } from "./KeyRow";
import { useKeyFormState } from "./useKeyFormState";
import { useModelList } from "./useModelList";
import "./settings.css";

interface KeyList {
  keys: KeySummary[];
  activeId: string | null;
}

function readKeyList(keys: KeyStore): KeyList {
  return { keys: keys.listKeySummaries(), activeId: keys.getActiveKey()?.id ?? null };
}

export function SettingsPanel() {
  const services = useAppServices();
  const { keys } = services;
  const [list, setList] = useState<KeyList>(() => readKeyList(keys));
  const [formOpen, setFormOpen] = useState(false);
  // Kept while the panel is shown, also while the form is closed: reopening shows what was typed,
  // and the list loaded for it.
  const addForm = useKeyFormState("add", initialDraft);
  const [addLoader, addModels] = useModelList();
  // The one key being edited, in place of its row; its form keeps a draft of its own.
  const [editingId, setEditingId] = useState<string | null>(null);
  // The row whose edit form just closed, so the focus goes back to its Edit button.
  const [editedId, setEditedId] = useState<string | null>(null);
  const loadFailure = keys.loadFailure();

  const refresh = () => setList(readKeyList(keys));

  async function save(event: FormEvent) {
    event.preventDefault();
    const listed = addModels.status === "loaded" ? addModels : null;
    if (!(await addForm.save((draft) => keys.addApiKey(draftInput(draft, listedLimits(listed, draft)))))) return;
    setFormOpen(false);
    addForm.setDraft((current) => ({ ...current, label: "", key: "" }));
    // The next key is another key: the list of this one would mislead.
    addLoader.clear();
    refresh();
  }

  function cancel() {
    setFormOpen(false);
    addForm.dismiss();
  }

  const listAddModels = (draft: KeyDraft, trigger: ListTrigger) => {
    const decision = modelListRequest(draft, undefined, trigger);
    if ("send" in decision) void addLoader.load(decision.send);
    else addLoader.clear();
  };

  function closeEdit(id: string) {
    setEditingId(null);
    setEditedId(id);
    // Also after Cancel: the form's list may have refreshed what the record says of its model.
    refresh();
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
        <KeyForm
          mode="add"
          form={addForm}
          models={addModels}
          onListModels={listAddModels}
          onForgetModels={() => addLoader.clear()}
          onSave={(event) => void save(event)}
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
          list.keys.map((summary) =>
            summary.id === editingId ? (
              <EditKeyForm
                key={summary.id}
                summary={summary}
                onSaved={() => closeEdit(summary.id)}
                onCancel={() => closeEdit(summary.id)}
              />
            ) : (
              <KeyRow
                key={summary.id}
                summary={summary}
                active={summary.id === list.activeId}
                focusEdit={summary.id === editedId}
                onUse={() => use(summary.id)}
                onEdit={() => {
                  setEditedId(null);
                  setEditingId(summary.id);
                }}
                onDelete={() => void remove(summary.id)}
              />
            ),
          )
        )}
      </div>

      <ConversationsSection kept={keptConversationsOf(services)} questions={services.questions} />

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
