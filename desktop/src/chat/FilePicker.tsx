import { FileText, LoaderCircle } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import type { FileMatches } from "./attachments";

/** The id of a row of the list whose id is `listId`, for the field's active-descendant. */
export function pickerOptionId(listId: string, row: number): string {
  return `${listId}-option-${row}`;
}

/**
 * The project's files to attach, filtered by what the user typed. Opened by the attach button it
 * has its own search field; opened by an "@" word the chat field drives it and `search` is absent.
 */
export function FilePicker({
  listId,
  matches,
  loading,
  failure,
  highlight,
  search,
  onChoose,
}: {
  listId: string;
  matches: FileMatches;
  loading: boolean;
  failure: string | null;
  highlight: number;
  search?: {
    value: string;
    onChange: (value: string) => void;
    onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
    onBlur: () => void;
  };
  onChoose: (path: string) => void;
}) {
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    // Engines without layout (the test DOM) have no scrollIntoView.
    list.current?.querySelector(".is-active")?.scrollIntoView?.({ block: "nearest" });
  }, [highlight, matches]);

  return (
    <div className="attach-picker">
      {search && (
        <input
          className="attach-picker-search"
          type="text"
          role="combobox"
          aria-label="Search files"
          aria-expanded="true"
          aria-controls={listId}
          aria-activedescendant={matches.shown.length > 0 ? pickerOptionId(listId, highlight) : undefined}
          placeholder="Search files…"
          autoComplete="off"
          autoFocus
          spellCheck={false}
          value={search.value}
          onChange={(event) => search.onChange(event.target.value)}
          onKeyDown={search.onKeyDown}
          onBlur={search.onBlur}
        />
      )}
      <div className="attach-picker-list" id={listId} role="listbox" aria-label="Project files" ref={list}>
        {matches.shown.map((path, row) => (
          <div
            key={path}
            id={pickerOptionId(listId, row)}
            role="option"
            aria-selected={row === highlight}
            className={row === highlight ? "attach-picker-item is-active" : "attach-picker-item"}
            // The field keeps the focus, so the keys still drive the list after a click.
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => onChoose(path)}
          >
            <FileText size={14} aria-hidden="true" />
            <span>{path}</span>
          </div>
        ))}
      </div>
      {loading ? (
        <p className="attach-picker-hint">
          <LoaderCircle size={14} className="spin" />
          Loading…
        </p>
      ) : failure !== null ? (
        <p className="attach-picker-hint is-error">{failure}</p>
      ) : matches.shown.length === 0 ? (
        <p className="attach-picker-hint">No matching files</p>
      ) : (
        matches.more > 0 && (
          <p className="attach-picker-hint">{`… ${matches.more.toLocaleString("en-US")} more; type to narrow the list`}</p>
        )
      )}
    </div>
  );
}
