import { Check, X } from "lucide-react";

/** Above an agent's rewrite while some of its changed chunks wait: take or drop all of them. */
export function RewriteBar({ onAcceptAll, onRejectAll }: { onAcceptAll: () => void; onRejectAll: () => void }) {
  return (
    <div className="editor-review-bar" role="toolbar" aria-label="Agent changes">
      <button type="button" className="primary-btn small" onClick={onAcceptAll}>
        <Check size={14} aria-hidden="true" />
        Accept all
      </button>
      <button type="button" className="ghost-btn" onClick={onRejectAll}>
        <X size={14} aria-hidden="true" />
        Reject all
      </button>
    </div>
  );
}
