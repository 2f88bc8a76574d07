import { TriangleAlert, Zap } from "lucide-react";
import { changedSinceAttachedNote, type EditPreview } from "./chatTranscript";

/**
 * Every edit of a reply, in reply order, each as its path and its removed then added lines, with
 * the one button that writes them all.
 */
export function DiffCard({
  previews,
  applied,
  onApply,
}: {
  previews: EditPreview[];
  applied: boolean;
  onApply: () => void;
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
      {!applied && (
        <div className="diff-actions">
          <button type="button" className="primary-btn small" onClick={onApply}>
            Apply
          </button>
        </div>
      )}
    </div>
  );
}
