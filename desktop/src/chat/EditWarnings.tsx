import { FileQuestionMark, TriangleAlert } from "lucide-react";
import type { EditPreview } from "./chatTranscript";
import { omissionText, unseenText } from "./editWarnings";
import "./warnings.css";

/** Under an edit's header: that the model wrote it blind, and that it leaves parts out. */
export function EditWarnings({ preview }: { preview: EditPreview }) {
  const { unseenLines, omission } = preview;
  if (unseenLines === undefined && omission === undefined) return null;
  return (
    <>
      {unseenLines !== undefined && (
        <p className="diff-warning is-unseen">
          <FileQuestionMark size={12} aria-hidden="true" />
          <span>{unseenText(unseenLines)}</span>
        </p>
      )}
      {omission !== undefined && (
        <p className="diff-warning is-incomplete">
          <TriangleAlert size={12} aria-hidden="true" />
          <span>{omissionText(omission)}</span>
        </p>
      )}
    </>
  );
}
