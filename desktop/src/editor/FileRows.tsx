import {
  defaultRangeExtractor,
  observeElementRect,
  useVirtualizer,
  type Range,
  type Rect,
  type Virtualizer,
} from "@tanstack/react-virtual";
import { FileCode } from "lucide-react";
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

// A row is as tall as editor.css makes .file-tree-item; the list positions rows by this height
// without measuring each one.
const ROW_REM = 1.75;
// Rows drawn beyond each edge of the view, so a short scroll shows no blank before they are drawn.
const OVERSCAN = 8;

// Where nothing is laid out (a hidden page, a document without layout) the list reports no
// height and the library would draw no row at all, not even the tab stop: it then draws the rows
// of a window's height instead.
const UNLAID_HEIGHT = 800;

function observeListRect(instance: Virtualizer<HTMLDivElement, Element>, report: (rect: Rect) => void) {
  // A list hidden while Go to file shows its matches keeps the size it had: it comes back at that
  // size, and nothing of it is drawn again meanwhile.
  let laidOut: Rect | null = null;
  return observeElementRect(instance, (rect) => {
    if (rect.height > 0) laidOut = rect;
    report(laidOut ?? { width: rect.width, height: UNLAID_HEIGHT });
  });
}

function rowHeightPixels(): number {
  const rootSize = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return ROW_REM * (Number.isFinite(rootSize) && rootSize > 0 ? rootSize : 16);
}

/**
 * The rows of the file list, of which only those in view (and a few beyond) are in the page: a
 * project of a hundred thousand files draws a few dozen buttons. One row is the list's tab stop
 * and is always drawn, wherever the list is scrolled; the arrow keys, Page Up/Down, Home and End
 * move it, so every file can be reached from the keyboard. Enter or Space opens it.
 */
export function FileRows({
  files,
  selected,
  onOpen,
}: {
  files: readonly string[];
  selected: string | null;
  onOpen: (path: string) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [rowHeight] = useState(rowHeightPixels);
  // The row that holds the keyboard focus, or last did; by path, so a new listing keeps it.
  const [focusPath, setFocusPath] = useState<string | null>(null);
  const focusIndex = useMemo(() => {
    const focused = focusPath === null ? -1 : files.indexOf(focusPath);
    if (focused >= 0) return focused;
    const open = selected === null ? -1 : files.indexOf(selected);
    return open >= 0 ? open : 0;
  }, [files, focusPath, selected]);
  // Set by a key that moved the focus; the row takes it once it has been drawn.
  const focusPending = useRef(false);

  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (indexes.includes(focusIndex)) return indexes;
      return [...indexes, focusIndex].sort((a, b) => a - b);
    },
    [focusIndex],
  );
  // eslint-disable-next-line react-hooks/incompatible-library -- its result is read in render only
  const virtualizer = useVirtualizer({
    count: files.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    getItemKey: (index) => files[index],
    overscan: OVERSCAN,
    rangeExtractor,
    observeElementRect: observeListRect,
  });

  useLayoutEffect(() => {
    if (!focusPending.current) return;
    focusPending.current = false;
    const row = scroller.current?.querySelector<HTMLElement>(`[data-index="${focusIndex}"]`);
    row?.focus({ preventScroll: true });
  }, [focusIndex]);

  function moveFocus(index: number) {
    const target = Math.min(files.length - 1, Math.max(0, index));
    focusPending.current = true;
    setFocusPath(files[target]);
    virtualizer.scrollToIndex(target, { align: "auto" });
  }

  function onKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? 0) / rowHeight) - 1);
    const moves: Record<string, number> = {
      ArrowDown: focusIndex + 1,
      ArrowUp: focusIndex - 1,
      PageDown: focusIndex + page,
      PageUp: focusIndex - page,
      Home: 0,
      End: files.length - 1,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    moveFocus(moves[event.key]);
  }

  return (
    <div ref={scroller} className="file-tree-rows" onKeyDown={onKeyDown}>
      <div className="file-tree-space" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => {
          const path = files[row.index];
          return (
            <button
              type="button"
              key={row.key}
              data-index={row.index}
              className={path === selected ? "file-tree-item is-active" : "file-tree-item"}
              style={{ transform: `translateY(${row.start}px)` }}
              tabIndex={row.index === focusIndex ? 0 : -1}
              onFocus={() => setFocusPath(path)}
              onClick={() => onOpen(path)}
            >
              <FileCode size={14} />
              <span>{path}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
