import { Paperclip } from "lucide-react";
import "./warnings.css";

/** Files the typed message names and that are not attached; a click attaches one. */
export function AttachSuggestions({
  paths,
  onAttach,
}: {
  paths: readonly string[];
  onAttach: (path: string) => void;
}) {
  if (paths.length === 0) return null;
  return (
    <ul className="attach-suggestions" aria-label="Suggested files">
      {paths.map((path) => (
        <li key={path}>
          <button
            type="button"
            className="attach-suggestion"
            // The field keeps the focus, so typing goes on after a click.
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => onAttach(path)}
          >
            <Paperclip size={12} aria-hidden="true" />
            <span>{`Attach ${path}?`}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
