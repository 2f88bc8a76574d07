import { memo, useLayoutEffect, useRef, type ReactNode } from "react";
import { PanelVisibleContext } from "../panelShared/panelVisibility";

export interface KeptPanelProps {
  visible: boolean;
  children: ReactNode;
}

// While hidden, the panel is not drawn again for the shell's changes: it gets what it was last
// shown with (the folder, most of all) once it is shown again. Its own state still changes (a reply
// that lands), and the visibility reaches it through the context.
const Frozen = memo(
  function Frozen({ children }: { visible: boolean; children: ReactNode }) {
    return children;
  },
  (_previous, next) => !next.visible,
);

/**
 * A panel that lives on while another view is shown: hidden, not removed. A hidden element loses
 * its scroll positions, so they are taken just before it is hidden and put back when it shows.
 */
export function KeptPanel({ visible, children }: KeptPanelProps) {
  const frame = useRef<HTMLDivElement>(null);
  const positions = useRef<ScrollPosition[]>([]);

  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return;
    if (visible) {
      element.hidden = false;
      for (const { scroller, top, left } of positions.current) {
        if (!scroller.isConnected) continue;
        scroller.scrollTop = top;
        scroller.scrollLeft = left;
      }
      positions.current = [];
    } else {
      positions.current = scrollPositions(element);
      element.hidden = true;
    }
  }, [visible]);

  // `hidden` is set above, not here, so the positions are read before the element goes.
  return (
    <div ref={frame} className="kept-panel">
      <PanelVisibleContext.Provider value={visible}>
        <Frozen visible={visible}>{children}</Frozen>
      </PanelVisibleContext.Provider>
    </div>
  );
}

interface ScrollPosition {
  scroller: Element;
  top: number;
  left: number;
}

function scrollPositions(root: Element): ScrollPosition[] {
  const found: ScrollPosition[] = [];
  for (const element of root.querySelectorAll("*")) {
    if (element.scrollTop !== 0 || element.scrollLeft !== 0) {
      found.push({ scroller: element, top: element.scrollTop, left: element.scrollLeft });
    }
  }
  return found;
}
