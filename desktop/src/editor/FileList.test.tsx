import { EditorView } from "@codemirror/view";
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppServices } from "../appServices";
import { installFakeCore, type FakeCore } from "../test/fakeCore";
import { giveFileListHeight } from "../test/listLayout";
import { freshServices } from "../test/panels";
import { renderWithServices } from "../test/services";
import { EditorPanel } from "./EditorPanel";

// Every row of the list draws one document icon: counting the icon's renders counts the rows
// drawn, whatever the list is made of.
const rowsDrawn = vi.hoisted(() => ({ count: 0 }));
vi.mock("lucide-react", async (importOriginal) => {
  const icons = await importOriginal<typeof import("lucide-react")>();
  return {
    ...icons,
    FileCode: (props: Parameters<typeof icons.FileCode>[0]) => {
      rowsDrawn.count++;
      return createElement(icons.FileCode, props);
    },
  };
});

const LIST_HEIGHT = 600;
const ROW_HEIGHT = 28; // 1.75rem at jsdom's 16px
const FILE_COUNT = 100_000;
// Zero-padded, so the listing's byte order is the numbers' order.
const pathAt = (index: number) => `src/part${String(index % 7)}/file${String(index).padStart(6, "0")}.ts`;
const sorted = Array.from({ length: FILE_COUNT }, (_, index) => pathAt(index)).sort();

let core: FakeCore;
let services: AppServices;
beforeEach(async () => {
  rowsDrawn.count = 0;
  core = installFakeCore().project("/small", { "a.txt": "alpha", "src/b.ts": "beta" });
  core.handle("list_project_files", (args) => (args.root === "/big" ? sorted : ["a.txt", "src/b.ts"]));
  core.handle("read_project_file", (args) => `contents of ${String(args.relative)}`);
  ({ services } = await freshServices());
  giveFileListHeight(LIST_HEIGHT);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__QUILLON__;
});

// What is shown: the file list stays in the page, hidden, while Go to file shows its matches.
const shownOnly = <T extends Element>(selector: string) =>
  [...document.querySelectorAll<T>(selector)].filter((element) => element.closest("[hidden]") === null);
const rows = () => shownOnly<HTMLButtonElement>(".file-tree-item");
const rowPaths = () => rows().map((row) => row.textContent);
const activePaths = () => shownOnly(".file-tree-item.is-active").map((row) => row.textContent);
const scroller = () => shownOnly<HTMLElement>(".file-tree-rows")[0];
const focusedPath = () => (document.activeElement as HTMLElement | null)?.textContent;

function scrollTo(offset: number) {
  scroller().scrollTop = offset;
  fireEvent.scroll(scroller());
}

async function renderBig() {
  const user = userEvent.setup();
  renderWithServices(<EditorPanel projectRoot="/big" />, services);
  await screen.findByRole("button", { name: sorted[0] });
  return user;
}

describe("a project of 100,000 files", () => {
  it("draws only the rows in view; a pressed row opens its file and carries the mark", async () => {
    const user = await renderBig();
    const drawn = rowPaths();
    expect(drawn.length).toBeGreaterThanOrEqual(LIST_HEIGHT / ROW_HEIGHT);
    expect(drawn.length).toBeLessThan(50);
    expect(drawn).toEqual(sorted.slice(0, drawn.length));

    await user.click(screen.getByRole("button", { name: sorted[3] }));
    const opened = await screen.findByRole("textbox", { name: sorted[3] });
    expect(EditorView.findFromDOM(opened)!.state.doc.toString()).toBe(`contents of ${sorted[3]}`);
    expect(activePaths()).toEqual([sorted[3]]);
  });

  it("draws the rows scrolled to, and keeps the selection marked out of view and back", async () => {
    const user = await renderBig();
    await user.click(screen.getByRole("button", { name: sorted[3] }));
    await screen.findByRole("textbox", { name: sorted[3] });

    scrollTo(60_000 * ROW_HEIGHT);
    await screen.findByRole("button", { name: sorted[60_005] });
    expect(rows().length).toBeLessThan(50);
    expect(rowPaths()).not.toContain(sorted[10]);
    expect(screen.getByRole("textbox", { name: sorted[3] })).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: sorted[60_005] }));
    await screen.findByRole("textbox", { name: sorted[60_005] });
    expect(activePaths()).toEqual([sorted[60_005]]);

    scrollTo(0);
    await screen.findByRole("button", { name: sorted[0] });
    expect(activePaths()).toEqual([sorted[60_005]]);
    scrollTo(60_000 * ROW_HEIGHT);
    await screen.findByRole("button", { name: sorted[60_001] });
    expect(activePaths()).toEqual([sorted[60_005]]);
  });

  it("draws only the matches of Go to file in view, the chosen one wherever the arrows take it, and those scrolled to", async () => {
    const user = await renderBig();
    const box = screen.getByRole("combobox", { name: "Go to file" });
    const chosen = () => screen.getByRole("option", { selected: true });
    await user.click(box);
    // Every path matches alike, so the matches keep the listing's order.
    await user.keyboard("file");
    const drawn = screen.getAllByRole("option").map((option) => option.textContent);
    expect(drawn.length).toBeGreaterThanOrEqual(LIST_HEIGHT / ROW_HEIGHT);
    expect(drawn.length).toBeLessThan(50);
    expect(drawn).toEqual(sorted.slice(0, drawn.length));

    for (const [keys, index] of [
      ["{ArrowDown>60/}", 60],
      ["{ArrowUp>59/}", 1],
      ["{ArrowUp>5/}", 0],
    ] as const) {
      await user.keyboard(keys);
      await waitFor(() => expect(chosen()).toHaveTextContent(sorted[index]));
      expect(box).toHaveAttribute("aria-activedescendant", chosen().id);
      expect(screen.getAllByRole("option").length).toBeLessThan(50);
    }

    const shown = () => screen.getAllByRole("option").map((option) => option.textContent);
    scrollTo(70_000 * ROW_HEIGHT);
    await waitFor(() => expect(shown()).toContain(sorted[70_005]));
    expect(shown().length).toBeLessThan(50);
    await user.keyboard("{Enter}");
    await screen.findByRole("textbox", { name: sorted[0] });
  });

  it("reaches every file from the keyboard: one tab stop, moved by the arrows, pages, Home and End", async () => {
    const user = await renderBig();
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByRole("button", { name: sorted[0] });
    await user.tab();
    expect(screen.getByRole("combobox", { name: "Go to file" })).toHaveFocus();
    await user.tab();
    expect(focusedPath()).toBe(sorted[0]);
    expect(rows().filter((row) => row.tabIndex === 0)).toHaveLength(1);

    const page = Math.floor(LIST_HEIGHT / ROW_HEIGHT) - 1;
    const steps: [string, number][] = [
      ["{ArrowDown}", 1],
      ["{ArrowDown}", 2],
      ["{ArrowUp}", 1],
      ["{PageDown}", 1 + page],
      ["{End}", FILE_COUNT - 1],
      ["{ArrowUp}", FILE_COUNT - 2],
      ["{ArrowDown}{ArrowDown}", FILE_COUNT - 1],
      ["{PageUp}", FILE_COUNT - 1 - page],
      ["{Home}", 0],
      ["{ArrowUp}", 0],
    ];
    for (const [keys, index] of steps) {
      await user.keyboard(keys);
      expect(focusedPath(), keys).toBe(sorted[index]);
      expect(rows().filter((row) => row.tabIndex === 0).map((row) => row.textContent)).toEqual([sorted[index]]);
      expect(rows().length).toBeLessThan(60);
    }

    await user.keyboard("{End}{ArrowUp}{Enter}");
    expect(await screen.findByRole("textbox", { name: sorted[FILE_COUNT - 2] })).toBeInTheDocument();
    expect(activePaths()).toEqual([sorted[FILE_COUNT - 2]]);

    // Away and back: the list's tab stop is still the file the keys reached. In the editor Tab
    // indents; Escape first lets it move the focus instead.
    await user.click(screen.getByRole("textbox", { name: sorted[FILE_COUNT - 2] }));
    await user.keyboard("{Escape}");
    await user.tab({ shift: true });
    expect(focusedPath()).toBe(sorted[FILE_COUNT - 2]);
  });
});

describe("typing draws no row again", () => {
  it.each([
    ["the editor's text", () => screen.getByRole("textbox", { name: "a.txt" })],
    ["the agent bar's instruction", () => screen.getByPlaceholderText("Tell the agent what to change in this file…")],
  ])("in %s", async (_name, field) => {
    const user = userEvent.setup();
    renderWithServices(<EditorPanel projectRoot="/small" />, services);
    await user.click(await screen.findByRole("button", { name: "a.txt" }));
    await screen.findByRole("textbox", { name: "a.txt" });
    await waitFor(() => expect(activePaths()).toEqual(["a.txt"]));

    const before = rowsDrawn.count;
    // Typed and typed back: the file turns dirty and clean again on the way.
    await user.type(field(), "typed");
    await user.type(field(), "{Backspace}".repeat(5));
    expect(rowsDrawn.count).toBe(before);
  });
});
