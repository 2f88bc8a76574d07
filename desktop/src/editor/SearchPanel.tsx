import { LoaderCircle, X } from "lucide-react";
import { useSyncExternalStore, type RefObject } from "react";
import type { ProjectSearch, SearchMatch } from "./projectSearch";

/** Where in `text` the query sits: at the match's byte column when it is there, else its first place. */
function matchOffset(text: string, column: number, query: string, caseSensitive: boolean): number {
  const fold = (value: string) => (caseSensitive ? value : value.replace(/[A-Z]/g, (c) => c.toLowerCase()));
  let offset = 0;
  for (let bytes = 0; offset < text.length && bytes < column - 1; offset++) {
    const code = text.charCodeAt(offset);
    if (code >= 0xd800 && code < 0xdc00) {
      bytes += 4;
      offset++;
    } else bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
  }
  const wanted = fold(query);
  // The core cuts a long line around the match, so the column may not count from this text's start.
  if (fold(text.slice(offset, offset + query.length)) === wanted) return offset;
  return fold(text).indexOf(wanted);
}

function MatchLine({ match, query, caseSensitive }: { match: SearchMatch; query: string; caseSensitive: boolean }) {
  const at = matchOffset(match.text, match.column, query, caseSensitive);
  if (at < 0) return <span className="search-text">{match.text}</span>;
  return (
    <span className="search-text">
      {match.text.slice(0, at)}
      <mark>{match.text.slice(at, at + query.length)}</mark>
      {match.text.slice(at + query.length)}
    </span>
  );
}

/**
 * "Search in project" in the editor's side area: the query, Match case, the count and the matches
 * grouped by file. A match opens its file with the found text selected.
 */
export function SearchPanel({
  search,
  queryRef,
  onOpenMatch,
  onClose,
}: {
  search: ProjectSearch;
  queryRef: RefObject<HTMLInputElement | null>;
  onOpenMatch: (match: SearchMatch, length: number) => void;
  onClose: () => void;
}) {
  const { query, caseSensitive, running, groups, count, error } = useSyncExternalStore(
    search.subscribe,
    search.getSnapshot,
  );

  return (
    <section className="file-tree search-panel" aria-label="Search in project">
      <div className="file-tree-label">
        Search in project
        <button type="button" className="icon-btn search-close" aria-label="Close search" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="search-fields">
        <input
          ref={queryRef}
          type="text"
          aria-label="Search text"
          placeholder="Search (Ctrl+Shift+F)"
          spellCheck={false}
          value={query}
          onChange={(event) => search.setQuery(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              event.preventDefault();
              onClose();
            }
          }}
        />
        <label className="search-case">
          <input
            type="checkbox"
            checked={caseSensitive}
            onChange={(event) => search.setCaseSensitive(event.target.checked)}
          />
          Match case
        </label>
      </div>
      <div className="search-status" role="status">
        {running && <LoaderCircle size={14} className="spin" aria-label="Searching" />}
        {error === null && count}
      </div>
      {error !== null && <p className="error-text search-error">{error}</p>}
      <div className="search-results">
        {groups.map((group) => (
          <div key={group.path} role="group" aria-label={group.path} className="search-group">
            <div className="search-file">{group.path}</div>
            {group.matches.map((match) => (
              <button
                type="button"
                key={`${String(match.line)}:${String(match.column)}`}
                className="search-match"
                onClick={() => onOpenMatch(match, query.length)}
              >
                <span className="search-line">{match.line}</span>
                <MatchLine match={match} query={query} caseSensitive={caseSensitive} />
              </button>
            ))}
          </div>
        ))}
      </div>
    </section>
  );
}
