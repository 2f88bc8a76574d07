import { useEffect, useRef, type FormEvent } from "react";
import { useAppServices } from "../appServices";
import type { KeySummary } from "../keys";
import { draftUpdate, editDraft, listedLimits, modelListRequest, storedLimits, type KeyDraft, type ListTrigger } from "./keyForm";
import { KeyForm } from "./KeyForm";
import { useKeyFormState } from "./useKeyFormState";
import { useModelList } from "./useModelList";

export interface EditKeyFormProps {
  summary: KeySummary;
  onSaved: () => void;
  onCancel: () => void;
}

/** A stored key's form, with a draft of its own: closing it drops what was typed. */
export function EditKeyForm({ summary, onSaved, onCancel }: EditKeyFormProps) {
  const { keys } = useAppServices();
  const form = useKeyFormState("edit", () => editDraft(summary));
  const [loader, models] = useModelList();

  // The key field starts empty; the stored key is used until another is typed, and only toward the
  // address it was saved with.
  const listModels = (draft: KeyDraft, trigger: ListTrigger) => {
    const stored = keys.findApiKey(summary.id);
    const decision = modelListRequest(draft, stored && { key: stored.key, baseUrl: stored.baseUrl }, trigger);
    if ("send" in decision) void loader.load(decision.send);
    else if (decision.hold === "needs-key") loader.needKey();
    else loader.clear();
  };

  // Lists the stored key's models once, as the form opens.
  const opened = useRef(form.draft);
  useEffect(() => {
    listModels(opened.current, "auto");
    // Runs on opening only; later lists follow the user's changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- on opening only
  }, [loader]);

  // A list read from the key's own address refreshes what the record says of its model, whether
  // the edit is saved or not.
  useEffect(() => {
    if (models.status !== "loaded") return;
    const limits = listedLimits(models, summary);
    if (limits === undefined) return;
    try {
      keys.saveModelLimits(summary.id, summary, limits);
    } catch {
      // The local store refused: the record keeps what it had, and the next list tries again.
    }
  }, [models, keys, summary]);

  async function save(event: FormEvent) {
    event.preventDefault();
    const store = (draft: KeyDraft) =>
      keys.updateApiKey(summary.id, draftUpdate(draft, listedLimits(models.status === "loaded" ? models : null, draft)));
    if (await form.save(store)) onSaved();
  }

  return (
    <KeyForm
      mode="edit"
      form={form}
      keyPreview={summary.keyPreview}
      models={models}
      knownLimits={storedLimits(summary, form.draft)}
      onListModels={listModels}
      onForgetModels={() => loader.clear()}
      onSave={(event) => void save(event)}
      onCancel={onCancel}
    />
  );
}
