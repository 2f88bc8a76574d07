import { TriangleAlert, Zap } from "lucide-react";
import { memo, useMemo, useRef, useState } from "react";
import { useLineColours } from "../syntax/useLineColours";
import type { HighlightedLine } from "../syntax/syntaxHighlight";
import { changedSinceAttachedNote, type EditPreview } from "./chatTranscript";
import { DRAWN_LINES, colourRows, diffRows, isCut, moreLinesText } from "./diffRows";
import { useNearView } from "./useNearView";
import { EditWarnings } from "./EditWarnings";

/** One edit of a card: its header, any note on it, and its lines, long ones cut until asked. */
export const DiffFile = memo(function DiffFile({ preview, applied }: { preview: EditPreview; applied: boolean }) {
  const [showAll, setShowAll] = useState(false);
  const diff = preview.diff;
  // Lines show plain until the file's language has loaded, then in its colours, while the card is
  // near the view.
  const section = useRef<HTMLElement>(null);
  const nearView = useNearView(section);
  const colour = useLineColours(preview.path);
  const cap = showAll ? null : DRAWN_LINES;
  const rows = diff ? diffRows(diff, cap) : [];
  const coloured = useMemo(
    () => (diff && colour && nearView ? colourRows(diffRows(diff, cap), colour) : null),
    [diff, cap, colour, nearView],
  );
  return (
    <section className="diff-file" ref={section}>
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
        {applied && <span className="diff-applied">Applied</span>}
      </div>
      {preview.changedSinceAttached && <p className="diff-note">{changedSinceAttachedNote(preview.path)}</p>}
      <EditWarnings preview={preview} />
      {diff ? (
        <div className="diff-lines">
          {rows.map((row, index) =>
            row.kind === "more" ? (
              <div className="diff-more" key={index}>
                {moreLinesText(row.count)}
              </div>
            ) : (
              <div className={row.kind === "remove" ? "diff-remove" : "diff-add"} key={index}>
                <span>{row.kind === "remove" ? "-" : "+"}</span>
                <span>{coloured?.[index] ? colouredText(coloured[index]) : row.text}</span>
              </div>
            ),
          )}
          {!showAll && isCut(diff) && (
            <button type="button" className="diff-show-all" onClick={() => setShowAll(true)}>
              Show all
            </button>
          )}
        </div>
      ) : (
        <p className="diff-unreadable">{preview.unreadable}</p>
      )}
    </section>
  );
});

function colouredText(pieces: HighlightedLine) {
  return pieces.map((piece, index) =>
    piece.classes ? (
      <span className={piece.classes} key={index}>
        {piece.text}
      </span>
    ) : (
      piece.text
    ),
  );
}
