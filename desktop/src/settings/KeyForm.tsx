import { Check, CircleAlert, Download, Eye, EyeOff, LoaderCircle, Zap } from "lucide-react";
import { useEffect, useId, useRef, type FocusEvent, type FormEvent } from "react";
import type { ModelLimits } from "../keys";
import { providerCatalog, type ProviderInfo } from "../providers";
import { CLEAR_TEXT_WARNING, sendsKeyInClear } from "./clearTextUrl";
import { Field, fieldNotesId, type FieldNote } from "./Field";
import {
  chooseProvider,
  KEYLESS_PROVIDER,
  keyPlaceholder,
  keyRequired,
  listedLimits,
  listsOnChoice,
  LOAD_ANYWAY,
  MAX_TOKENS_MAX,
  MAX_TOKENS_MIN,
  MAX_TOKENS_STEP,
  OLLAMA_CONTEXT_NOTE,
  RPM_MAX,
  RPM_MIN,
  READS_PROJECT_HINT,
  READS_PROJECT_LABEL,
  STREAM_REPLIES_HINT,
  STREAM_REPLIES_LABEL,
  unchangedKeyPlaceholder,
  writesAtMostMessage,
  type KeyDraft,
  type KeyFormMode,
  type ListTrigger,
} from "./keyForm";
import type { ModelListState } from "./modelListLoader";
import { ModelField } from "./ModelField";
import { RangeField } from "./RangeField";
import type { KeyFormState } from "./useKeyFormState";

export interface KeyFormProps {
  mode: KeyFormMode;
  form: KeyFormState;
  /** The stored key, masked; the edit form's key field names it as kept while left empty. */
  keyPreview?: string;
  models: ModelListState;
  /**
   * What the edited key's record says of the draft's model while the draft still names it at its
   * stored address; the list's word comes first.
   */
  knownLimits?: ModelLimits;
  /** Lists the models for this draft, which may be newer than the one last drawn. */
  onListModels: (draft: KeyDraft, trigger: ListTrigger) => void;
  /** Forgets a list that no longer applies (another provider was chosen). */
  onForgetModels: () => void;
  onSave: (event: FormEvent) => void;
  onCancel: () => void;
}

/** The form that adds a key ("Add key") or changes a stored one ("Edit key"). */
export function KeyForm({
  mode,
  form,
  keyPreview = "",
  models,
  knownLimits,
  onListModels,
  onForgetModels,
  onSave,
  onCancel,
}: KeyFormProps) {
  const { draft, setDraft, keyShown, toggleKeyShown, saving, error, missing, stoppedSaves } = form;
  const id = useId();
  const editing = mode === "edit";
  const labelRef = useRef<HTMLInputElement>(null);
  const keyRef = useRef<HTMLInputElement>(null);
  const urlRef = useRef<HTMLInputElement>(null);
  // What the key and base URL fields held when they took the focus: leaving one changed asks
  // for the model list once, never on each keystroke (a half-typed key is never sent).
  const valueAtFocus = useRef("");
  const set = <K extends keyof KeyDraft>(field: K, value: KeyDraft[K]) => setDraft({ ...draft, [field]: value });
  const labelMissing = missing.includes("label");
  const keyMissing = missing.includes("key");
  const urlMissing = missing.includes("baseUrl");
  const inClear = sendsKeyInClear(draft.baseUrl);
  const urlNotes: FieldNote[] = inClear ? [{ tone: "warning", text: CLEAR_TEXT_WARNING }] : [];
  const loading = models.status === "loading";
  const outputLimit =
    listedLimits(models.status === "loaded" ? models : null, draft)?.outputLimit ?? knownLimits?.outputLimit;
  const tokenNotes: FieldNote[] =
    outputLimit !== undefined && draft.maxTokens > outputLimit
      ? [{ tone: "warning", text: writesAtMostMessage(draft.model.trim(), outputLimit) }]
      : [];

  // Takes the user to the first required field that stopped the save; typing afterwards updates
  // the marks but leaves the focus where the user put it.
  useEffect(() => {
    if (stoppedSaves === 0) return;
    const first = { label: labelRef, key: keyRef, baseUrl: urlRef }[missing[0]];
    first?.current?.focus();
    // Only a stopped save moves the focus, not a change of what is missing.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `missing` is read, not watched
  }, [stoppedSaves]);

  // The edit form takes the place of the row whose Edit button had the focus.
  useEffect(() => {
    if (editing) labelRef.current?.focus();
  }, [editing]);

  function choose(provider: ProviderInfo) {
    const next = chooseProvider(draft, provider);
    setDraft(next);
    if (listsOnChoice(provider.id)) onListModels(next, "auto");
    else onForgetModels();
  }

  const rememberValue = (event: FocusEvent<HTMLInputElement>) => {
    valueAtFocus.current = event.target.value;
  };
  const listIfChanged = (event: FocusEvent<HTMLInputElement>) => {
    const value = event.target.value;
    if (value !== valueAtFocus.current && value.trim() !== "") onListModels(draft, "auto");
  };

  const nameProps = editing ? { "aria-labelledby": `${id}-title` } : { "aria-label": "Add key" };
  return (
    <form className="settings-form" {...nameProps} noValidate onSubmit={onSave}>
      {editing && (
        <h3 id={`${id}-title`} className="settings-form-title">
          Edit key
        </h3>
      )}
      {error !== "" && (
        <div className="form-error" role="alert">
          <CircleAlert size={14} aria-hidden="true" />
          {error}
        </div>
      )}

      <div className="field" role="group" aria-labelledby={`${id}-provider`}>
        <label id={`${id}-provider`}>Provider</label>
        <div className="provider-grid">
          {providerCatalog.map((provider) => {
            const chosen = provider.id === draft.provider;
            return (
              <button
                key={provider.id}
                type="button"
                className={chosen ? "provider-chip is-active" : "provider-chip"}
                aria-pressed={chosen}
                // A key belongs to its provider; another provider means another key.
                disabled={editing}
                onClick={() => choose(provider)}
              >
                {provider.name}
                {chosen && <Check size={14} aria-hidden="true" />}
              </button>
            );
          })}
        </div>
        {draft.provider === KEYLESS_PROVIDER && <p className="field-note is-hint">{OLLAMA_CONTEXT_NOTE}</p>}
      </div>

      <div className="field-row">
        <Field inputId={`${id}-label`} label="Label">
          <input
            ref={labelRef}
            id={`${id}-label`}
            type="text"
            placeholder="My Anthropic key"
            required
            aria-invalid={labelMissing || undefined}
            value={draft.label}
            onChange={(event) => set("label", event.target.value)}
          />
        </Field>
        <Field inputId={`${id}-key`} label="API Key">
          <div className="input-with-icon">
            <input
              ref={keyRef}
              id={`${id}-key`}
              className="mono"
              type={keyShown ? "text" : "password"}
              placeholder={editing ? unchangedKeyPlaceholder(keyPreview) : keyPlaceholder(draft.provider)}
              required={!editing && keyRequired(draft.provider)}
              aria-invalid={keyMissing || undefined}
              autoComplete="off"
              spellCheck={false}
              value={draft.key}
              onChange={(event) => set("key", event.target.value)}
              onFocus={rememberValue}
              onBlur={listIfChanged}
            />
            <button
              type="button"
              className="icon-btn ghost"
              aria-label={keyShown ? "Hide key" : "Show key"}
              title={keyShown ? "Hide key" : "Show key"}
              onClick={toggleKeyShown}
            >
              {keyShown ? <EyeOff size={14} aria-hidden="true" /> : <Eye size={14} aria-hidden="true" />}
            </button>
          </div>
        </Field>
      </div>

      <div className="field-row">
        <Field
          inputId={`${id}-url`}
          label="Base URL"
          notes={urlNotes}
          steady
          labelAction={
            // The only way a key reaches an unencrypted address: nothing is listed there by itself.
            inClear && (
              <button
                type="button"
                className="ghost-btn small field-action"
                disabled={loading}
                onClick={() => onListModels(draft, "anyway")}
              >
                <Download size={12} aria-hidden="true" />
                {LOAD_ANYWAY}
              </button>
            )
          }
        >
          <input
            ref={urlRef}
            id={`${id}-url`}
            type="text"
            placeholder="https://api.example.com/v1"
            required
            aria-invalid={urlMissing || undefined}
            aria-describedby={fieldNotesId(`${id}-url`, urlNotes)}
            spellCheck={false}
            value={draft.baseUrl}
            onChange={(event) => set("baseUrl", event.target.value)}
            onFocus={rememberValue}
            onBlur={listIfChanged}
          />
        </Field>
        <ModelField
          inputId={`${id}-model`}
          value={draft.model}
          onChange={(model) => set("model", model)}
          list={models}
          onRefresh={() => onListModels(draft, "refresh")}
          canRefresh={draft.baseUrl.trim() !== "" && !inClear}
        />
      </div>

      <div className="rate-controls">
        <div className="rate-controls-title">
          <Zap size={14} aria-hidden="true" />
          Rate-limit controls
        </div>
        <div className="field-row">
          <RangeField
            inputId={`${id}-rpm`}
            label="Requests / min"
            shown={String(draft.rpmLimit)}
            min={RPM_MIN}
            max={RPM_MAX}
            step={1}
            value={draft.rpmLimit}
            onChange={(value) => set("rpmLimit", value)}
          />
          <RangeField
            inputId={`${id}-tokens`}
            label="Max tokens / req"
            shown={draft.maxTokens.toLocaleString()}
            min={MAX_TOKENS_MIN}
            max={MAX_TOKENS_MAX}
            step={MAX_TOKENS_STEP}
            value={draft.maxTokens}
            onChange={(value) => setDraft({ ...draft, maxTokens: value, maxTokensMoved: true })}
            notes={tokenNotes}
          />
        </div>
      </div>

      <div className="field field-check">
        <label htmlFor={`${id}-stream`}>
          <input
            id={`${id}-stream`}
            type="checkbox"
            checked={draft.streamReplies}
            aria-describedby={`${id}-stream-hint`}
            onChange={(event) => set("streamReplies", event.target.checked)}
          />
          {STREAM_REPLIES_LABEL}
        </label>
        <p id={`${id}-stream-hint`} className="field-note is-hint">
          {STREAM_REPLIES_HINT}
        </p>
      </div>

      <div className="field field-check">
        <label htmlFor={`${id}-reads`}>
          <input
            id={`${id}-reads`}
            type="checkbox"
            checked={draft.readsProject === true}
            aria-describedby={`${id}-reads-hint`}
            onChange={(event) => set("readsProject", event.target.checked)}
          />
          {READS_PROJECT_LABEL}
        </label>
        <p id={`${id}-reads-hint`} className="field-note is-hint">
          {READS_PROJECT_HINT}
        </p>
      </div>

      <div className="form-actions">
        <button type="submit" className="primary-btn small" disabled={saving}>
          {saving && <LoaderCircle size={14} className="spin" aria-hidden="true" />}
          {editing ? "Save changes" : "Save key"}
        </button>
        <button type="button" className="ghost-btn" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}
