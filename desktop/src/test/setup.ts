import "@testing-library/jest-dom/vitest";

// jsdom lays nothing out, and its ranges lack the measuring calls that the code editor makes
// after drawing: they answer with empty boxes, as for an element that is not shown.
if (typeof Range !== "undefined" && !Range.prototype.getClientRects) {
  const emptyRects = () => Object.assign([] as DOMRect[], { item: () => null }) as unknown as DOMRectList;
  Range.prototype.getClientRects = emptyRects;
  Range.prototype.getBoundingClientRect = () => new DOMRect(0, 0, 0, 0);
}

// Browsers give every key event its legacy key code, which the code editor reads for Escape, Tab
// and shifted letters; user-event leaves it 0. Filled in from the key, as a browser would.
const LEGACY_KEY_CODES: Record<string, number> = {
  Backspace: 8,
  Tab: 9,
  Enter: 13,
  Shift: 16,
  Control: 17,
  Alt: 18,
  Escape: 27,
  " ": 32,
  PageUp: 33,
  PageDown: 34,
  End: 35,
  Home: 36,
  ArrowLeft: 37,
  ArrowUp: 38,
  ArrowRight: 39,
  ArrowDown: 40,
  Delete: 46,
  F3: 114,
};
const ownKeyCode = Object.getOwnPropertyDescriptor(KeyboardEvent.prototype, "keyCode")?.get;
if (ownKeyCode) {
  Object.defineProperty(KeyboardEvent.prototype, "keyCode", {
    configurable: true,
    get(this: KeyboardEvent) {
      const given = ownKeyCode.call(this) as number;
      if (given !== 0) return given;
      if (/^[a-z0-9]$/i.test(this.key)) return this.key.toUpperCase().charCodeAt(0);
      return LEGACY_KEY_CODES[this.key] ?? 0;
    },
  });
}
