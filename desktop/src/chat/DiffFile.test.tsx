import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DiffFile } from "./DiffFile";

afterEach(cleanup);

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
