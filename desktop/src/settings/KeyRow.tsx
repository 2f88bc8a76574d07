import { Trash2 } from "lucide-react";
import type { KeySummary } from "../keys";
import { findProvider } from "../providers";

export interface KeyRowProps {
  /** Carries only the masked key; the key itself never reaches this row. */
  summary: KeySummary;
  active: boolean;
  onUse: () => void;
  onDelete: () => void;
}

export function KeyRow({ summary, active, onUse, onDelete }: KeyRowProps) {
  // A provider id the catalog does not know (the store was changed from outside) shows as it is.
  const providerName =
    findProvider(summary.provider)?.name ||
    (typeof summary.provider === "string" && summary.provider !== "" ? summary.provider : "Unknown");
  return (
    <div className={active ? "key-row is-active" : "key-row"}>
      <div className="key-row-main">
        <div className="key-row-title">
          {summary.label}
          <span className="key-badge">{providerName}</span>
          {active && <span className="key-active">Active</span>}
        </div>
        <div className="key-row-meta mono">
          {summary.keyPreview} · {summary.model} · {summary.rpmLimit} rpm
        </div>
      </div>
      <div className="key-row-actions">
        {!active && (
          <button type="button" className="ghost-btn" onClick={onUse}>
            Use
          </button>
        )}
        <button
          type="button"
          className="icon-btn ghost danger"
          aria-label="Delete key"
          title="Delete key"
          onClick={onDelete}
        >
          <Trash2 size={16} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
