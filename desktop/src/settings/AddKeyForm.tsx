import { Check, CircleAlert, Eye, EyeOff, LoaderCircle, Zap } from "lucide-react";
import { useEffect, useId, useRef, type FormEvent } from "react";
import { providerCatalog } from "../providers";
import {
  chooseProvider,
  keyPlaceholder,
  keyRequired,
  MAX_TOKENS_MAX,
  MAX_TOKENS_MIN,
  MAX_TOKENS_STEP,
  RPM_MAX,
  RPM_MIN,
  type KeyDraft,
  type MissingField,
} from "./keyForm";

export interface AddKeyFormProps {
  draft: KeyDraft;
  onDraftChange: (draft: KeyDraft) => void;
  keyShown: boolean;
  onToggleKeyShown: () => void;
  saving: boolean;
  /** The form error; empty when there is none. */
  error: string;
  /** Required fields still empty, once an attempt to save was stopped by them. */
  missing: readonly MissingField[];
  /** Attempts to save stopped by empty fields; each takes the focus to the first of them. */
  stoppedSaves: number;
  onSave: (event: FormEvent) => void;
  onCancel: () => void;
}

export function AddKeyForm({
  draft,
  onDraftChange,
  keyShown,
  onToggleKeyShown,
  saving,
  error,
  missing,
  stoppedSaves,
  onSave,
  onCancel,
}: AddKeyFormProps) {
  const id = useId();
  const labelRef = useRef<HTMLInputElement>(null);
  const keyRef = useRef<HTMLInputElement>(null);
  const urlRef = useRef<HTMLInputElement>(null);
  const set = <K extends keyof KeyDraft>(field: K, value: KeyDraft[K]) =>
    onDraftChange({ ...draft, [field]: value });
  const needsKey = keyRequired(draft.provider);
  const labelMissing = missing.includes("label");
  const keyMissing = missing.includes("key");
  const urlMissing = missing.includes("baseUrl");

  // Takes the user to the first required field that stopped the save; typing afterwards updates
  // the marks but leaves the focus where the user put it.
  useEffect(() => {
    if (stoppedSaves === 0) return;
    const first = { label: labelRef, key: keyRef, baseUrl: urlRef }[missing[0]];
    first?.current?.focus();
    // Only a stopped save moves the focus, not a change of what is missing.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `missing` is read, not watched
  }, [stoppedSaves]);

  return (
    <form className="settings-form" aria-label="Add key" noValidate onSubmit={onSave}>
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
                onClick={() => onDraftChange(chooseProvider(draft, provider))}
              >
                {provider.name}
                {chosen && <Check size={14} aria-hidden="true" />}
              </button>
            );
          })}
        </div>
      </div>

      <div className="field-row">
        <div className="field">
          <label htmlFor={`${id}-label`}>Label</label>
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
        </div>
        <div className="field">
          <label htmlFor={`${id}-key`}>API Key</label>
          <div className="input-with-icon">
            <input
              ref={keyRef}
              id={`${id}-key`}
              className="mono"
              type={keyShown ? "text" : "password"}
              placeholder={keyPlaceholder(draft.provider)}
              required={needsKey}
              aria-invalid={keyMissing || undefined}
              autoComplete="off"
              spellCheck={false}
              value={draft.key}
              onChange={(event) => set("key", event.target.value)}
            />
            <button
              type="button"
              className="icon-btn ghost"
              aria-label={keyShown ? "Hide key" : "Show key"}
              title={keyShown ? "Hide key" : "Show key"}
              onClick={onToggleKeyShown}
            >
              {keyShown ? (
                <EyeOff size={14} aria-hidden="true" />
              ) : (
                <Eye size={14} aria-hidden="true" />
              )}
            </button>
          </div>
        </div>
      </div>

      <div className="field-row">
        <div className="field">
          <label htmlFor={`${id}-url`}>Base URL</label>
          <input
            ref={urlRef}
            id={`${id}-url`}
            type="text"
            placeholder="https://api.example.com/v1"
            required
            aria-invalid={urlMissing || undefined}
            spellCheck={false}
            value={draft.baseUrl}
            onChange={(event) => set("baseUrl", event.target.value)}
          />
        </div>
        <div className="field">
          <label htmlFor={`${id}-model`}>Model</label>
          <input
            id={`${id}-model`}
            type="text"
            placeholder="model-name"
            spellCheck={false}
            value={draft.model}
            onChange={(event) => set("model", event.target.value)}
          />
        </div>
      </div>

      <div className="rate-controls">
        <div className="rate-controls-title">
          <Zap size={14} aria-hidden="true" />
          Rate-limit controls
        </div>
        <div className="field-row">
          <div className="field">
            <label htmlFor={`${id}-rpm`}>
              Requests / min <span className="mono-val">{draft.rpmLimit}</span>
            </label>
            <input
              id={`${id}-rpm`}
              type="range"
              min={RPM_MIN}
              max={RPM_MAX}
              step={1}
              value={draft.rpmLimit}
              onChange={(event) => set("rpmLimit", Number(event.target.value))}
            />
          </div>
          <div className="field">
            <label htmlFor={`${id}-tokens`}>
              Max tokens / req <span className="mono-val">{draft.maxTokens.toLocaleString()}</span>
            </label>
            <input
              id={`${id}-tokens`}
              type="range"
              min={MAX_TOKENS_MIN}
              max={MAX_TOKENS_MAX}
              step={MAX_TOKENS_STEP}
              value={draft.maxTokens}
              onChange={(event) => set("maxTokens", Number(event.target.value))}
            />
          </div>
        </div>
      </div>

      <div className="form-actions">
        <button type="submit" className="primary-btn small" disabled={saving}>
          {saving && <LoaderCircle size={14} className="spin" aria-hidden="true" />}
          Save key
        </button>
        <button type="button" className="ghost-btn" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}
