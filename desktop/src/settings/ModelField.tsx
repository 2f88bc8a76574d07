import { Check, ChevronDown, LoaderCircle, RefreshCw } from "lucide-react";
import { useEffect, useState, type KeyboardEvent } from "react";
import { Field, fieldNotesId, type FieldNote } from "./Field";
import {
  matchingModels,
  modelListFailureMessage,
  modelNotOffered,
  notOfferedMessage,
  shutdownText,
  TYPE_KEY_OR_SAVE,
} from "./keyForm";
import type { ModelListState } from "./modelListLoader";

export interface ModelFieldProps {
  inputId: string;
  value: string;
  onChange: (value: string) => void;
  list: ModelListState;
  onRefresh: () => void;
  /** Whether there is an endpoint to ask, and one that may be asked without a further word. */
  canRefresh: boolean;
}

/**
 * The Model field: free text, offering the key's listed models as the user types (a combobox:
 * the arrows open and move through the list, Enter takes the marked model, Escape closes it).
 */
export function ModelField({ inputId, value, onChange, list, onRefresh, canRefresh }: ModelFieldProps) {
  const [open, setOpen] = useState(false);
  // Typing narrows the list to what was typed; opening it with the arrows or the button shows all.
  const [narrowed, setNarrowed] = useState(false);
  const [marked, setMarked] = useState(-1);
  const models = list.status === "loaded" ? list.models : [];
  const listed = models.map((model) => model.id);
  const shutdowns = new Map(models.map((model) => [model.id, model.shutdownDate]));
  const options = narrowed ? matchingModels(listed, value) : [...listed];
  const shown = open && options.length > 0;
  const listId = `${inputId}-list`;
  const optionId = (index: number) => `${inputId}-option-${index}`;
  const loading = list.status === "loading";

  useEffect(() => {
    if (shown && marked >= 0) document.getElementById(optionId(marked))?.scrollIntoView?.({ block: "nearest" });
    // optionId depends only on inputId.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- scrolls when the mark moves
  }, [shown, marked]);

  // Loading shows in the Refresh button alone: a line that came and went with every listing
  // moved the form's buttons under the pointer.
  const notes: FieldNote[] = [];
  if (list.status === "failed") notes.push({ tone: "error", text: modelListFailureMessage(list.reason) });
  if (list.status === "needsKey") notes.push({ tone: "hint", text: TYPE_KEY_OR_SAVE });
  if (list.status === "loaded" && modelNotOffered(value, listed)) {
    notes.push({ tone: "warning", text: notOfferedMessage(value.trim()) });
  }

  function openAll(mark: "first" | "last") {
    const current = listed.indexOf(value.trim());
    setNarrowed(false);
    setOpen(true);
    setMarked(current >= 0 ? current : mark === "first" ? 0 : listed.length - 1);
  }

  function choose(model: string) {
    onChange(model);
    setOpen(false);
    setNarrowed(false);
    setMarked(-1);
  }

  function onKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      if (listed.length === 0) return;
      event.preventDefault();
      const down = event.key === "ArrowDown";
      if (!shown) return openAll(down ? "first" : "last");
      const count = options.length;
      setMarked((index) => (down ? (index + 1) % count : index <= 0 ? count - 1 : index - 1));
      return;
    }
    if (event.key === "Enter" && shown && marked >= 0 && marked < options.length) {
      // Takes the marked model instead of saving the form.
      event.preventDefault();
      choose(options[marked]);
      return;
    }
    if (event.key === "Escape" && shown) {
      event.preventDefault();
      setOpen(false);
    }
  }

  const refresh = (
    <button
      type="button"
      className="ghost-btn small field-action"
      disabled={!canRefresh || loading}
      aria-busy={loading || undefined}
      onClick={onRefresh}
    >
      {loading ? (
        <LoaderCircle size={12} className="spin" aria-hidden="true" />
      ) : (
        <RefreshCw size={12} aria-hidden="true" />
      )}
      Refresh models
    </button>
  );

  return (
    <Field inputId={inputId} label="Model" labelAction={refresh} notes={notes} steady>
      <div className="combobox">
        <div className="input-with-icon">
          <input
            id={inputId}
            type="text"
            role="combobox"
            aria-autocomplete="list"
            aria-expanded={shown}
            aria-controls={shown ? listId : undefined}
            aria-activedescendant={shown && marked >= 0 ? optionId(marked) : undefined}
            aria-describedby={fieldNotesId(inputId, notes)}
            placeholder="model-name"
            spellCheck={false}
            autoComplete="off"
            value={value}
            onChange={(event) => {
              onChange(event.target.value);
              setNarrowed(true);
              setOpen(true);
              setMarked(-1);
            }}
            onKeyDown={onKeyDown}
            onBlur={() => setOpen(false)}
          />
          {listed.length > 0 && (
            <button
              type="button"
              className="icon-btn ghost"
              tabIndex={-1}
              aria-label="Show models"
              title="Show models"
              // Keeps the focus in the field, where the arrows and Enter work on the list.
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => {
                document.getElementById(inputId)?.focus();
                if (shown) setOpen(false);
                else openAll("first");
              }}
            >
              <ChevronDown size={14} aria-hidden="true" />
            </button>
          )}
        </div>
        {shown && (
          <ul id={listId} className="model-list" role="listbox" aria-label="Models">
            {options.map((model, index) => (
              <li
                key={model}
                id={optionId(index)}
                role="option"
                aria-selected={index === marked}
                className={index === marked ? "model-option is-active" : "model-option"}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => choose(model)}
              >
                <span className="model-option-id">{model}</span>
                <span className="model-option-end">
                  {shutdowns.get(model) !== undefined && (
                    <span className="model-option-note">{shutdownText(shutdowns.get(model)!)}</span>
                  )}
                  {model === value.trim() && <Check size={12} aria-hidden="true" />}
                </span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Field>
  );
}
