import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DiffFile } from "./DiffFile";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const tokens = (selector: string) =>
  [...document.querySelectorAll(`${selector} [class^="tok-"]`)].map((node) => `${node.className}:${node.textContent}`);

describe("a card's lines in the file's colours", () => {
  it("colours removed and added lines by the file's name, keeping each line's sign and text", async () => {
    const diff = { remove: ["const a = 1;"], add: ["let b = <div>x</div>;"] };
    render(<DiffFile preview={{ path: "src/view.tsx", hidden: false, diff }} applied={false} />);
    await waitFor(() => expect(tokens(".diff-add")).toContain("tok-keyword:let"));
    expect(tokens(".diff-add")).toContain("tok-tag:div");
    expect(tokens(".diff-remove")).toEqual(["tok-keyword:const", "tok-number:1"]);
    expect(document.querySelector(".diff-remove")!.textContent).toBe("-const a = 1;");
    expect(document.querySelector(".diff-add")!.textContent).toBe("+let b = <div>x</div>;");
  });

  it("leaves a file of no known language plain", async () => {
    render(<DiffFile preview={{ path: "notes.unknown", hidden: false, diff: { remove: [], add: ["# x"] } }} applied={false} />);
    expect(screen.getByText("# x")).toBeInTheDocument();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(tokens(".diff-add")).toEqual([]);
  });
});

describe("a card far out of view", () => {
  it("draws its lines plain until it comes near the view, and plain again once it leaves", async () => {
    const observers: ((entries: { isIntersecting: boolean }[]) => void)[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
          observers.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const diff = { remove: [], add: ["let b = 2;"] };
    render(<DiffFile preview={{ path: "a.ts", hidden: false, diff }} applied={false} />);
    const seen = (isIntersecting: boolean) => act(() => observers.forEach((report) => report([{ isIntersecting }])));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(tokens(".diff-add")).toEqual([]);

    await seen(true);
    await waitFor(() => expect(tokens(".diff-add")).toEqual(["tok-keyword:let", "tok-number:2"]));
    await seen(false);
    expect(tokens(".diff-add")).toEqual([]);
    expect(document.querySelector(".diff-add")!.textContent).toBe("+let b = 2;");
  });
});
