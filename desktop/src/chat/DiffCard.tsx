import { FilePlus, Undo2 } from "lucide-react";
import { memo, useState } from "react";
import type { EditPreview } from "./chatTranscript";
import { DiffFile } from "./DiffFile";
import { looksIncomplete } from "./editWarnings";
import "./warnings.css";

/**
 * Every edit of a reply, in reply order, each as its path and its removed then added lines, with
 * the one button that writes them all and the one that takes the writes back. Drawn again only
 * when its entry's state changes. An edit that looks incomplete makes Apply ask for a second
 * press; one the model wrote blind offers to ask again with the file attached.
 */
export const DiffCard = memo(function DiffCard({
  previews,
  applied,
  working,
  canUndo,
  undoSummary,
  onApply,
  onUndo,
  onAskAgain,
}: {
  previews: EditPreview[];
  applied: boolean;
  /** Apply or Undo runs: both wait for it. */
  working: boolean;
  canUndo: boolean;
  undoSummary?: string;
  onApply: () => void;
  onUndo: () => void;
  onAskAgain?: () => void;
}) {
  // The first press on an edit that leaves parts out only arms the button.
  const [confirmed, setConfirmed] = useState(false);
  const incomplete = looksIncomplete(previews);
  const blind = onAskAgain !== undefined && previews.some((preview) => preview.unseenLines !== undefined);
  const apply = () => {
    if (incomplete && !confirmed) setConfirmed(true);
    else onApply();
  };
  const armed = incomplete && confirmed;
  return (
    <div className="diff-card">
      {previews.map((preview, index) => (
        <DiffFile key={index} preview={preview} applied={applied && index === 0} />
      ))}
      {undoSummary !== undefined && <p className="diff-summary">{undoSummary}</p>}
      {(!applied || canUndo) && (
        <div className="diff-actions">
          {!applied && (
            <button
              type="button"
              className={armed ? "primary-btn small is-confirm" : "primary-btn small"}
              disabled={working}
              onClick={apply}
            >
              {armed ? "Apply anyway" : "Apply"}
            </button>
          )}
          {!applied && blind && (
            <button type="button" className="ghost-btn" disabled={working} onClick={onAskAgain}>
              <FilePlus size={14} aria-hidden="true" />
              Attach and ask again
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
