import { useEffect, useState, type RefObject } from "react";

/**
 * Whether the element is in view of the list that scrolls it, or within one view's height of it.
 * A long chat holds many cards, and most of them are far out of view: what only looks better
 * (syntax colours, which take an element per token) is drawn for those near the view alone.
 * Where the page cannot tell (no IntersectionObserver), everything counts as near.
 */
export function useNearView(ref: RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const element = ref.current;
    if (element === null || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => setNear(entries[entries.length - 1].isIntersecting),
      { root: scrollingAncestor(element), rootMargin: "100% 0px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return near;
}

/** The nearest ancestor that scrolls vertically; the margin applies to it, not to the window. */
function scrollingAncestor(element: HTMLElement): Element | null {
  for (let parent = element.parentElement; parent !== null; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow === "auto" || overflow === "scroll") return parent;
  }
  return null;
}
