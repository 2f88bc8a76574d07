import { FileText } from "lucide-react";

/** Attached files by path; with `onRemove`, each has a button that takes it off the message. */
export function AttachmentChips({
  paths,
  onRemove,
}: {
  paths: readonly string[];
  onRemove?: (path: string) => void;
}) {
  return (
    <ul className="attachment-chips" aria-label="Attached files">
      {paths.map((path) => (
        <li className="attachment-chip" key={path}>
          <FileText size={12} aria-hidden="true" />
          <span className="attachment-chip-path">{path}</span>
          {onRemove && (
            <button
              type="button"
              className="attachment-chip-remove"
              aria-label={`Remove ${path}`}
              title={`Remove ${path}`}
              onClick={() => onRemove(path)}
            >
              ×
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}
