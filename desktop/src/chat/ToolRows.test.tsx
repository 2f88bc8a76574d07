import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { LookRound } from "../agent/toolLoop";
import { ToolRows } from "./ToolRows";

const round: LookRound = {
  format: "anthropic",
  echo: [],
  text: "Let me look first.",
  calls: [
    { id: "1", name: "list_files", input: { path: "src" } },
    { id: "2", name: "search_files", input: { query: "parseConfig" } },
    { id: "3", name: "read_file", input: { path: "src/.env" } },
  ],
  results: [],
  looks: [
    { content: "src/app.ts\nsrc/config.ts", isError: false, summary: "Listed src · 2 entries" },
    { content: "src/app.ts:2: parseConfig();", isError: false, summary: 'Searched "parseConfig" · 1 match in 1 file' },
    { content: "Not readable by the model: src/.env", isError: true, summary: "Read src/.env" },
  ],
};

afterEach(cleanup);

describe("the rows of a turn's looks", () => {
  it("shows one folded row per call, in order, after the reply's own words", () => {
    render(<ToolRows rounds={[round]} />);
    expect(screen.getByText("Let me look first.")).toBeTruthy();
    const rows = screen.getAllByRole("button");
    expect(rows.map((row) => row.textContent)).toEqual([
      "Listed src · 2 entries",
      'Searched "parseConfig" · 1 match in 1 file',
      "Read src/.envNot readable by the model: src/.env",
    ]);
    expect(rows.map((row) => row.getAttribute("aria-expanded"))).toEqual(["false", "false", "false"]);
    expect(document.querySelector("pre")).toBeNull();
  });

  it("unfolds a row to exactly the text the model was sent, and folds it again", async () => {
    const user = userEvent.setup();
    render(<ToolRows rounds={[round]} />);
    const row = screen.getByRole("button", { name: /Listed src/ });
    await user.click(row);
    expect(row.getAttribute("aria-expanded")).toBe("true");
    const sent = document.getElementById(row.getAttribute("aria-controls")!)!;
    expect(sent.textContent).toBe("src/app.ts\nsrc/config.ts");
    // The other rows stay folded.
    expect(document.querySelectorAll("pre")).toHaveLength(1);
    await user.click(row);
    expect(document.querySelector("pre")).toBeNull();
  });

  it("shows a call still running, the wait for the key's budget, and a notice", () => {
    render(
      <ToolRows
        rounds={[]}
        running={{ format: "chat", echo: undefined, text: "", calls: round.calls.slice(0, 2), looks: round.looks.slice(0, 1) }}
        waitSeconds={42}
        notice="This model cannot read files itself; attach them instead."
      />,
    );
    const running = document.querySelector("[aria-busy='true']") as HTMLElement;
    expect(within(running).getByText('Searched "parseConfig"…')).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Waiting for this key's rate limit… 42 s");
    expect(screen.getByText("This model cannot read files itself; attach them instead.")).toBeTruthy();
  });

  it("draws nothing for a turn without looks", () => {
    const { container } = render(<ToolRows rounds={[]} />);
    expect(container.innerHTML).toBe("");
  });
});
