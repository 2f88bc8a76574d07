import { Zap } from "lucide-react";
import type { LineDiff } from "../agent";

/** A proposed edit as removed lines, then added lines, with the button that writes the entry. */
export function DiffCard({
  path,
  diff,
  applied,
  onApply,
}: {
  path: string;
  diff: LineDiff;
  applied: boolean;
  onApply: () => void;
}) {
  return (
    <div className="diff-card">
      <div className="diff-header">
        <Zap size={12} />
        <span>{path}</span>
        {applied && <span className="diff-applied">Applied</span>}
      </div>
      <div className="diff-lines">
        {diff.remove.map((line, index) => (
          <div className="diff-remove" key={`remove-${index}`}>
            <span>-</span>
            <span>{line}</span>
          </div>
        ))}
        {diff.add.map((line, index) => (
          <div className="diff-add" key={`add-${index}`}>
            <span>+</span>
            <span>{line}</span>
          </div>
        ))}
      </div>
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
