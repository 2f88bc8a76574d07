import { CalendarClock, CircleAlert, Pencil, Trash2, TriangleAlert } from "lucide-react";
import { useEffect, useRef } from "react";
import { useAppServices } from "../appServices";
import type { KeySummary } from "../keys";
import { findProvider } from "../providers";
import { CLEAR_TEXT_WARNING, sendsKeyInClear } from "./clearTextUrl";
import { PICK_ANOTHER_MODEL_HERE, shutdownReached, shutdownText } from "./keyForm";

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
  const { now } = useAppServices();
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
        {summary.shutdownDate !== undefined &&
          // Compared with today each time the row is drawn: a list shown for days turns on the day.
          (shutdownReached(summary.shutdownDate, now()) ? (
            <p className="key-row-error">
              <CircleAlert size={12} aria-hidden="true" />
              {`${shutdownText(summary.shutdownDate)}. ${PICK_ANOTHER_MODEL_HERE}`}
            </p>
          ) : (
            <p className="key-row-note">
              <CalendarClock size={12} aria-hidden="true" />
              {shutdownText(summary.shutdownDate)}
            </p>
          ))}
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
