import { EditorView } from "@codemirror/view";
import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppServices } from "../appServices";
import { OpenQuestion } from "../panelShared/OpenQuestion";
import { CoreFailure, installFakeCore, type FakeCore } from "../test/fakeCore";
import { giveFileListHeight } from "../test/listLayout";
import { freshServices } from "../test/panels";
import { renderWithServices } from "../test/services";
import { EditorPanel } from "./EditorPanel";

const ROOT = "/project";
let core: FakeCore;
let services: AppServices;
beforeEach(async () => {
  core = installFakeCore().project(ROOT, {
    "README.md": "intro\n",
    "src/main.ts": "const needle = 1;\n",
    "src/domain/model.ts": "// nothing\nexport const NEEDLE = 2;\n",
    "lib/émain.ts": "x needle y needle\n",
  });
  ({ services } = await freshServices());
  giveFileListHeight(600);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__QUILLON__;
});

async function renderPanel() {
  const user = userEvent.setup();
  renderWithServices(
    <>
      <EditorPanel projectRoot={ROOT} />
      <OpenQuestion questions={services.questions} />
    </>,
    services,
  );
  // The shortcuts work from anywhere in the panel: a row of the list has the focus.
  (await screen.findByRole("button", { name: "src/main.ts" })).focus();
  return user;
}

const editorText = async (path: string) =>
  EditorView.findFromDOM(await screen.findByRole("textbox", { name: path }))!.state;

describe("Go to file", () => {
  it("narrows the list best first with the letters marked, and opens with Up/Down and Enter", async () => {
    const user = await renderPanel();
    // From inside the code editor too.
    await user.click(screen.getByRole("button", { name: "README.md" }));
    await user.click(await screen.findByRole("textbox", { name: "README.md" }));
    await user.keyboard("{Control>}p{/Control}");
    const box = screen.getByRole("combobox", { name: "Go to file" });
    expect(box).toHaveFocus();
    await user.keyboard("main");
    const options = within(screen.getByRole("listbox", { name: "Matching files" })).getAllByRole("option");
    expect(options.map((option) => option.textContent)).toEqual(["src/main.ts", "lib/émain.ts", "src/domain/model.ts"]);
    expect([...options[0].querySelectorAll("mark")].map((mark) => mark.textContent)).toEqual(["main"]);
    expect(options[0]).toHaveAttribute("aria-selected", "true");

    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowUp}{Enter}");
    expect((await editorText("lib/émain.ts")).doc.toString()).toBe("x needle y needle\n");
    // The box empties and the whole list is back.
    expect(box).toHaveValue("");
    expect(screen.getByRole("button", { name: "README.md" })).toBeInTheDocument();
  });

  it("asks about unsaved changes before Enter opens, and Escape leaves the list as it was", async () => {
    const user = await renderPanel();
    await user.click(screen.getByRole("button", { name: "README.md" }));
    const editor = await screen.findByRole("textbox", { name: "README.md" });
    await user.click(editor);
    await user.keyboard("changed ");
    await user.keyboard("{Control>}p{/Control}mdl");
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual(["src/domain/model.ts"]);
    await user.keyboard("{Escape}");
    expect(screen.getByRole("combobox", { name: "Go to file" })).toHaveValue("");
    expect(screen.queryByRole("option")).toBeNull();

    await user.keyboard("{Control>}p{/Control}model{Enter}");
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("textbox", { name: "README.md" })).toBeInTheDocument();
    expect(core.calls("read_project_file").map((args) => args.relative)).toEqual(["README.md"]);
  });

  it("narrows over the listing as it is after a refresh, not the one the first letters were typed over", async () => {
    const user = await renderPanel();
    const box = screen.getByRole("combobox", { name: "Go to file" });
    const shown = () => screen.getAllByRole("option").map((option) => option.textContent);
    await user.click(box);
    await user.keyboard("mai");
    expect(shown()).toEqual(["src/main.ts", "lib/émain.ts", "src/domain/model.ts"]);

    core.project(ROOT, {
      "README.md": "intro\n",
      "src/main.ts": "",
      "src/maintenance.ts": "",
      "src/domain/model.ts": "",
    });
    await user.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(shown()).toEqual(["src/main.ts", "src/maintenance.ts", "src/domain/model.ts"]));
    await user.click(box);
    await user.keyboard("n");
    expect(shown()).toEqual(["src/main.ts", "src/maintenance.ts", "src/domain/model.ts"]);
    await user.keyboard("te");
    expect(shown()).toEqual(["src/maintenance.ts"]);
  });

  it("says when nothing matches", async () => {
    const user = await renderPanel();
    await user.click(screen.getByRole("combobox", { name: "Go to file" }));
    await user.keyboard("zzz");
    expect(screen.getByText("No matching files")).toBeInTheDocument();
  });
});

describe("Search in project", () => {
  it("finds the text after a pause, grouped by file, and opens a match with it selected", async () => {
    const user = await renderPanel();
    await user.keyboard("{Control>}{Shift>}f{/Shift}{/Control}");
    const field = screen.getByRole("textbox", { name: "Search text" });
    expect(field).toHaveFocus();
    await user.keyboard("needle");
    expect(await screen.findByText("4 matches in 3 files")).toBeInTheDocument();
    // One search for the whole word typed, with the panel's own id, below the chat's.
    const searches = core.calls("search_project_files");
    expect(searches).toHaveLength(1);
    expect(searches[0]).toMatchObject({ root: ROOT, query: "needle", caseSensitive: false, maxDepth: 5 });
    expect(searches[0].id).toBeLessThan(1_000_000_000);

    const groups = screen.getAllByRole("group");
    expect(groups.map((group) => group.getAttribute("aria-label"))).toEqual([
      "lib/émain.ts",
      "src/domain/model.ts",
      "src/main.ts",
    ]);
    const second = within(groups[1]).getByRole("button");
    expect(second).toHaveTextContent("2export const NEEDLE = 2;");
    expect(second.querySelector("mark")).toHaveTextContent("NEEDLE");

    await user.click(second);
    const state = await editorText("src/domain/model.ts");
    await waitFor(() => expect(state.doc.sliceString(state.selection.main.from, state.selection.main.to)).toBe("NEEDLE"));
    const selected = EditorView.findFromDOM(screen.getByRole("textbox", { name: "src/domain/model.ts" }))!.state;
    expect(selected.doc.lineAt(selected.selection.main.from).number).toBe(2);

    // Match case searches again at once.
    await user.click(screen.getByRole("checkbox", { name: "Match case" }));
    expect(await screen.findByText("3 matches in 2 files")).toBeInTheDocument();
    expect(core.calls("search_project_files").at(-1)).toMatchObject({ caseSensitive: true });
  });

  it("selects the match after multibyte letters earlier in its line", async () => {
    core.project(ROOT, { "a.txt": "ééé needle\n" });
    const user = userEvent.setup();
    renderWithServices(<EditorPanel projectRoot={ROOT} />, services);
    (await screen.findByRole("button", { name: "a.txt" })).focus();
    await user.keyboard("{Control>}{Shift>}f{/Shift}{/Control}needle");
    await user.click(await screen.findByRole("button", { name: /needle/ }));
    const view = EditorView.findFromDOM(await screen.findByRole("textbox", { name: "a.txt" }))!;
    await waitFor(() => expect(view.state.selection.main.from).toBe(4));
    expect(view.state.selection.main.to).toBe(10);
  });

  it("shows the core's failure text and the truncated count", async () => {
    core.handle("search_project_files", () => {
      throw new CoreFailure("Search text is too long (max 500 bytes)");
    });
    const user = await renderPanel();
    await user.keyboard("{Control>}{Shift>}f{/Shift}{/Control}x");
    expect(await screen.findByText("Search text is too long (max 500 bytes)")).toBeInTheDocument();

    core.handle("search_project_files", () => ({
      matches: Array.from({ length: 200 }, (_, i) => ({ path: `f${String(i % 37)}`, line: i + 1, column: 1, text: "x" })),
      truncated: true,
      filesSearched: 40,
      filesSkipped: 0,
    }));
    await user.keyboard("y");
    expect(await screen.findByText("200 matches in 37 files … showing the first 200")).toBeInTheDocument();
    // Escape gives the file list back.
    await user.keyboard("{Escape}");
    expect(screen.getByRole("combobox", { name: "Go to file" })).toBeInTheDocument();
  });

  it("cancels the older search with the panel's own id when a newer query runs", async () => {
    let release: (value: unknown) => void = () => {};
    core.handle("search_project_files", (args) =>
      args.query === "ne" ? new Promise((resolve) => (release = resolve)) : { matches: [], truncated: false, filesSearched: 4, filesSkipped: 0 },
    );
    const user = await renderPanel();
    await user.keyboard("{Control>}{Shift>}f{/Shift}{/Control}ne");
    await waitFor(() => expect(core.calls("search_project_files")).toHaveLength(1));
    await user.keyboard("x");
    await waitFor(() => expect(core.calls("cancel_search")).toEqual([{ id: core.calls("search_project_files")[0].id }]));
    expect(await screen.findByText("No matches")).toBeInTheDocument();
    release({ matches: [{ path: "old", line: 1, column: 1, text: "ne" }], truncated: false, filesSearched: 1, filesSkipped: 0 });
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(screen.queryByRole("group")).toBeNull();
  });
});
