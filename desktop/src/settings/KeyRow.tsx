import { Pencil, Trash2, TriangleAlert } from "lucide-react";
import { useEffect, useRef } from "react";
import type { KeySummary } from "../keys";
import { findProvider } from "../providers";
import { CLEAR_TEXT_WARNING, sendsKeyInClear } from "./clearTextUrl";

export interface KeyRowProps {
  /** Carries only the masked key; the key itself never reaches this row. */
  summary: KeySummary;
  active: boolean;
  /** Set when the row comes back from its edit form, which had the focus. */
  focusEdit?: boolean;
  onUse: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

export function KeyRow({ summary, active, focusEdit = false, onUse, onEdit, onDelete }: KeyRowProps) {
  const editRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (focusEdit) editRef.current?.focus();
  }, [focusEdit]);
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
        {typeof summary.baseUrl === "string" && sendsKeyInClear(summary.baseUrl) && (
          <p className="key-row-warning">
            <TriangleAlert size={12} aria-hidden="true" />
            {CLEAR_TEXT_WARNING}
          </p>
        )}
      </div>
      <div className="key-row-actions">
        {!active && (
          <button type="button" className="ghost-btn" onClick={onUse}>
            Use
          </button>
        )}
        <button ref={editRef} type="button" className="ghost-btn" onClick={onEdit}>
          <Pencil size={14} aria-hidden="true" />
          Edit
        </button>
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
