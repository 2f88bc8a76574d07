import { useEffect, useId, useState, useSyncExternalStore } from "react";
import type { Questions } from "../panelShared/questions";
import type { KeptConversations } from "../panelShared/keptConversations";
import { NEWER_VERSION } from "../panelShared/keptConversations";

export const KEEP_LABEL = "Keep conversations on this device";
export const KEEP_HINT =
  "Kept per project folder in this app's data folder, with the text of files you attached; API keys are never kept.";
export const DELETE_KEPT_QUESTION = "Delete the kept conversations too?";
const DELETE = "delete";
const KEEP_THEM = "keep";

/** The choice to keep conversations; turning it off asks whether the kept ones go too. */
export function ConversationsSection({ kept, questions }: { kept: KeptConversations; questions: Questions }) {
  const { keep, newerVersion } = useSyncExternalStore(kept.subscribe, kept.getSnapshot);
  const [failure, setFailure] = useState<string | null>(null);
  const id = useId();

  useEffect(() => {
    if (keep) void kept.check();
  }, [kept, keep]);

  async function change(on: boolean) {
    setFailure(null);
    try {
      kept.setKeep(on);
    } catch (error) {
      // The local store refused: the box shows the choice as it still stands.
      setFailure(kept.failed(error, "The choice could not be saved."));
      return;
    }
    if (on) return;
    const answer = await questions.ask({
      text: DELETE_KEPT_QUESTION,
      answers: [
        { id: DELETE, label: "Delete", primary: true },
        { id: KEEP_THEM, label: "Keep them" },
      ],
      cancel: KEEP_THEM,
      focus: KEEP_THEM,
    });
    if (answer !== DELETE) return;
    try {
      await kept.commands.removeAll();
    } catch (error) {
      setFailure(kept.failed(error));
    }
  }

  return (
    <section className="settings-section" aria-labelledby={`${id}-title`}>
      <h3 id={`${id}-title`} className="settings-section-title">
        Conversations
      </h3>
      <div className="field field-check">
        <label htmlFor={`${id}-keep`}>
          <input
            id={`${id}-keep`}
            type="checkbox"
            checked={keep}
            aria-describedby={`${id}-keep-hint`}
            onChange={(event) => void change(event.target.checked)}
          />
          {KEEP_LABEL}
        </label>
        <p id={`${id}-keep-hint`} className="field-note is-hint">
          {KEEP_HINT}
        </p>
        {keep && newerVersion && (
          <p className="field-note is-error" role="alert">
            {NEWER_VERSION}
          </p>
        )}
        {failure !== null && failure !== NEWER_VERSION && (
          <p className="field-note is-error" role="alert">
            {failure}
          </p>
        )}
      </div>
    </section>
  );
}
