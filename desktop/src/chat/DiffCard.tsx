import { TriangleAlert, Undo2, Zap } from "lucide-react";
import { changedSinceAttachedNote, type EditPreview } from "./chatTranscript";

/**
 * Every edit of a reply, in reply order, each as its path and its removed then added lines, with
 * the one button that writes them all and the one that takes the writes back.
 */
export function DiffCard({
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
        <section className="diff-file" key={index}>
          <div className="diff-header">
            <Zap size={12} />
            <span className="diff-path">{preview.path}</span>
            {preview.hidden && (
              <span className="diff-hidden-mark" title="A hidden file or folder (its name starts with a dot)">
                <TriangleAlert size={12} aria-hidden="true" />
                Hidden path
              </span>
            )}
            {preview.unreadable !== undefined && (
              <span
                className="diff-undo-mark"
                title="Its content could not be read, so there is nothing to put back after Apply"
              >
                Cannot be undone
              </span>
            )}
            {applied && index === 0 && <span className="diff-applied">Applied</span>}
          </div>
          {preview.changedSinceAttached && (
            <p className="diff-note">{changedSinceAttachedNote(preview.path)}</p>
          )}
          {preview.diff ? (
            <div className="diff-lines">
              {preview.diff.remove.map((line, row) => (
                <div className="diff-remove" key={`remove-${row}`}>
                  <span>-</span>
                  <span>{line}</span>
                </div>
              ))}
              {preview.diff.add.map((line, row) => (
                <div className="diff-add" key={`add-${row}`}>
                  <span>+</span>
                  <span>{line}</span>
                </div>
              ))}
            </div>
          ) : (
            <p className="diff-unreadable">{preview.unreadable}</p>
          )}
        </section>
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
}
