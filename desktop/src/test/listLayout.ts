// jsdom lays nothing out, so a virtualised list sees a view of height 0 and draws no rows. This
// gives the file list's scrolling element the height it would have in the window; the virtualiser
// reads it as the browser would report it. Undone by vi.restoreAllMocks().
import { vi } from "vitest";

export function giveFileListHeight(pixels = 600): void {
  const original = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!.get!;
  vi.spyOn(Element.prototype, "clientHeight", "get").mockImplementation(function (this: Element) {
    return this.classList.contains("file-tree-rows") ? pixels : original.call(this);
  });
}
