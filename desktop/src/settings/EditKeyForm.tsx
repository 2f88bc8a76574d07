import { useEffect, useRef, type FormEvent } from "react";
import { useAppServices } from "../appServices";
import type { KeySummary } from "../keys";
import { draftUpdate, editDraft, type KeyDraft } from "./keyForm";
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

  // The key field starts empty; the list is asked with the stored key until another is typed.
  const listModels = (draft: KeyDraft) =>
    void loader.load({
      provider: summary.provider,
      key: draft.key !== "" ? draft.key : (keys.findApiKey(summary.id)?.key ?? ""),
      baseUrl: draft.baseUrl,
    });

  // Lists the stored key's models once, as the form opens.
  const opened = useRef(form.draft);
  useEffect(() => {
    listModels(opened.current);
    // Runs on opening only; later lists follow the user's changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- on opening only
  }, [loader]);

  async function save(event: FormEvent) {
    event.preventDefault();
    if (await form.save((draft) => keys.updateApiKey(summary.id, draftUpdate(draft)))) onSaved();
  }

  return (
    <KeyForm
      mode="edit"
      form={form}
      keyPreview={summary.keyPreview}
      models={models}
      onListModels={listModels}
      onForgetModels={() => loader.clear()}
      onSave={(event) => void save(event)}
      onCancel={onCancel}
    />
  );
}
