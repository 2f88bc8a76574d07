import { observeElementRect, useVirtualizer, type Rect, type Virtualizer } from "@tanstack/react-virtual";
import { FileCode, Search } from "lucide-react";
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { fuzzyFilter, type FuzzyMatches } from "./fuzzyMatch";

// As tall as .file-tree-item in editor.css.
const ROW_PIXELS = 28;
const OVERSCAN = 8;
// Where nothing is laid out, the rows of a window's height are drawn.
const UNLAID_HEIGHT = 800;

function observeListRect(instance: Virtualizer<HTMLDivElement, Element>, report: (rect: Rect) => void) {
  return observeElementRect(instance, (rect) =>
    report(rect.height > 0 ? rect : { width: rect.width, height: UNLAID_HEIGHT }),
  );
}

/** The path with the matched letters marked. */
export function MarkedPath({ path, positions }: { path: string; positions: readonly number[] }) {
  const parts: ReactNode[] = [];
  let from = 0;
  for (let i = 0; i < positions.length; ) {
    let end = i;
    while (end + 1 < positions.length && positions[end + 1] === positions[end] + 1) end++;
    if (positions[i] > from) parts.push(path.slice(from, positions[i]));
    parts.push(<mark key={positions[i]}>{path.slice(positions[i], positions[end] + 1)}</mark>);
    from = positions[end] + 1;
    i = end + 1;
  }
  if (from < path.length) parts.push(path.slice(from));
  return <span>{parts}</span>;
}

/**
 * "Go to file": a box over the file list. While it holds text, the list gives way to the paths it
 * matches, best first, of which only those in view are drawn; Up/Down move, Enter opens, Escape
 * empties the box and gives the list back.
 */
export function GoToFile({
  files,
  onOpen,
  boxRef,
  children,
}: {
  files: readonly string[];
  onOpen: (path: string) => void;
  boxRef?: RefObject<HTMLInputElement | null>;
  /** The list shown while the box is empty. */
  children: ReactNode;
}) {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  // The last answer is kept as well as shown: the next letter narrows it, not the whole listing.
  const [found, setFound] = useState<FuzzyMatches | null>(null);
  let matches = query !== "" && found?.listing === files && found.query === query ? found : null;
  if (query !== "" && matches === null) {
    matches = fuzzyFilter(files, query, found);
    setFound(matches);
  }
  const count = matches?.length ?? 0;
  const listId = useId();

  function onKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === "Escape") {
      event.preventDefault();
      // The box keeps the focus, so Ctrl+P and the panel's keys still reach it.
      setQuery("");
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActive((index) => Math.min(count - 1, Math.max(0, index + step)));
    } else if (event.key === "Enter" && matches !== null && count > 0) {
      event.preventDefault();
      const path = matches.path(Math.min(active, count - 1));
      setQuery("");
      onOpen(path);
    }
  }

  const activeIndex = Math.min(active, count - 1);
  return (
    <>
      <div className="go-to-file">
        <Search size={14} aria-hidden="true" />
        <input
          ref={boxRef}
          type="text"
          role="combobox"
          aria-label="Go to file"
          aria-expanded={query !== ""}
          aria-controls={listId}
          aria-activedescendant={count > 0 ? `${listId}-${String(activeIndex)}` : undefined}
          placeholder="Go to file (Ctrl+P)"
          spellCheck={false}
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setActive(0);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      {query === "" ? (
        children
      ) : matches === null || count === 0 ? (
        <p className="file-tree-hint">No matching files</p>
      ) : (
        <MatchRows
          id={listId}
          matches={matches}
          active={activeIndex}
          onOpen={(path) => {
            setQuery("");
            onOpen(path);
          }}
        />
      )}
    </>
  );
}

function MatchRows({
  id,
  matches,
  active,
  onOpen,
}: {
  id: string;
  matches: FuzzyMatches;
  active: number;
  onOpen: (path: string) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  // eslint-disable-next-line react-hooks/incompatible-library -- its result is read in render only
  const virtualizer = useVirtualizer({
    count: matches.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PIXELS,
    // Rows are known by their place, not their path: a keystroke then rewrites the rows in view
    // instead of making new ones.
    overscan: OVERSCAN,
    observeElementRect: observeListRect,
  });
  useEffect(() => {
    virtualizer.scrollToIndex(active, { align: "auto" });
  }, [virtualizer, active]);

  return (
    <div ref={scroller} className="file-tree-rows" role="listbox" id={id} aria-label="Matching files">
      <div className="file-tree-space" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => {
          const path = matches.path(row.index);
          return (
            <div
              key={row.key}
              id={`${id}-${String(row.index)}`}
              role="option"
              aria-selected={row.index === active}
              className={row.index === active ? "file-tree-item is-active" : "file-tree-item"}
              style={{ transform: `translateY(${row.start}px)` }}
              // The box keeps the focus; a press only chooses.
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => onOpen(path)}
            >
              <FileCode size={14} />
              <MarkedPath path={path} positions={matches.positions(row.index)} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
