import { Undo2 } from "lucide-react";
import { memo } from "react";
import type { EditPreview } from "./chatTranscript";
import { DiffFile } from "./DiffFile";

/**
 * Every edit of a reply, in reply order, each as its path and its removed then added lines, with
 * the one button that writes them all and the one that takes the writes back. Drawn again only
 * when its entry's state changes.
 */
export const DiffCard = memo(function DiffCard({
  previews,
  applied,
  working,
  canUndo,
  undoSummary,
  onApply,
  onUndo,
}: {
  previews: EditPreview[];
  applied: boolean;
  /** Apply or Undo runs: both wait for it. */
  working: boolean;
  canUndo: boolean;
  undoSummary?: string;
  onApply: () => void;
  onUndo: () => void;
}) {
  return (
    <div className="diff-card">
      {previews.map((preview, index) => (
        <DiffFile key={index} preview={preview} applied={applied && index === 0} />
      ))}
      {undoSummary !== undefined && <p className="diff-summary">{undoSummary}</p>}
      {(!applied || canUndo) && (
        <div className="diff-actions">
          {!applied && (
            <button type="button" className="primary-btn small" disabled={working} onClick={onApply}>
              Apply
            </button>
          )}
          {canUndo && (
            <button type="button" className="ghost-btn" disabled={working} onClick={onUndo}>
              <Undo2 size={14} aria-hidden="true" />
              Undo
            </button>
          )}
        </div>
      )}
    </div>
  );
});
