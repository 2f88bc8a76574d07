import { FileCode, Search } from "lucide-react";
import {
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { fuzzyFilter, indexListing, type FuzzyMatches } from "./fuzzyMatch";

// As tall as .file-tree-item in editor.css.
const ROW_PIXELS = 28;
// Rows drawn past each edge: enough for a wheel step's first frame, few because every row drawn is
// painted again at each keystroke.
const OVERSCAN = 2;
// Where nothing is laid out, the rows of a window's height are drawn.
const UNLAID_HEIGHT = 800;

function viewHeight(element: HTMLElement): number {
  return element.clientHeight > 0 ? element.clientHeight : UNLAID_HEIGHT;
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
          // What the ranking learns of the listing once is learnt before the first letter.
          onFocus={() => indexListing(files)}
        />
      </div>
      {/* The list stays mounted while the box holds text, only hidden: at a hundred thousand files,
          taking it down at the first letter and building it again on Escape cost more than the
          ranking. Being the same element from one keystroke to the next, it is not drawn again. */}
      <div className="go-to-file-listing" hidden={query !== ""}>
        {children}
      </div>
      {query === "" ? null : matches === null || count === 0 ? (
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
  // Every row is as tall as the next, so the rows in view follow from the scroll position alone:
  // nothing is worked out per match, however many there are.
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: UNLAID_HEIGHT });
  const measure = () => {
    const element = scroller.current!;
    setView({ top: element.scrollTop, height: viewHeight(element) });
  };
  useLayoutEffect(() => {
    const element = scroller.current!;
    measure();
    element.addEventListener("scroll", measure, { passive: true });
    const resizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resizes?.observe(element);
    return () => {
      element.removeEventListener("scroll", measure);
      resizes?.disconnect();
    };
  }, []);
  // The chosen row is scrolled into view and drawn in the same frame, not once the scroll event
  // comes.
  useLayoutEffect(() => {
    const element = scroller.current!;
    const top = active * ROW_PIXELS;
    if (top < element.scrollTop) element.scrollTop = top;
    else if (top + ROW_PIXELS > element.scrollTop + viewHeight(element)) {
      element.scrollTop = top + ROW_PIXELS - viewHeight(element);
    } else return;
    measure();
  }, [active]);
  const first = Math.max(0, Math.floor(view.top / ROW_PIXELS) - OVERSCAN);
  const end = Math.min(matches.length, Math.ceil((view.top + view.height) / ROW_PIXELS) + OVERSCAN);
  const rows: number[] = [];
  for (let index = first; index < end; index++) rows.push(index);

  return (
    <div ref={scroller} className="file-tree-rows" role="listbox" id={id} aria-label="Matching files">
      <div className="file-tree-space" style={{ height: matches.length * ROW_PIXELS }}>
        {rows.map((index) => {
          const path = matches.path(index);
          return (
            <div
              // Rows are known by their place, not their path: a keystroke then rewrites the rows
              // in view instead of making new ones.
              key={index}
              id={`${id}-${String(index)}`}
              role="option"
              aria-selected={index === active}
              className={index === active ? "file-tree-item is-active" : "file-tree-item"}
              style={{ transform: `translateY(${String(index * ROW_PIXELS)}px)` }}
              // The box keeps the focus; a press only chooses.
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => onOpen(path)}
            >
              <FileCode size={14} />
              <MarkedPath path={path} positions={matches.positions(index)} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
