import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { memoryCredentialStore } from "../bridge";
import { MemoryStorage } from "../env";
import { sequentialUuids } from "../test/keyEnvironment";
import { loadTestServices, renderWithServices } from "../test/services";
import { OpenQuestion } from "./OpenQuestion";
import { QuestionDialog } from "./QuestionDialog";
import { Questions } from "./questions";
import { askToSave, type SaveOutcome } from "./unsavedChanges";

afterEach(cleanup);

const PATH = "src/engine.ts";

async function pageWithQuestions() {
  const services = await loadTestServices({
    storage: new MemoryStorage(),
    credentials: memoryCredentialStore(),
    now: Date.now,
    uuid: sequentialUuids(),
  });
  renderWithServices(
    <>
      <button type="button">Before</button>
      <OpenQuestion questions={services.questions} />
    </>,
    services,
  );
  screen.getByRole("button", { name: "Before" }).focus();
  return services.questions;
}

describe("the save question", () => {
  it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, boolean, SaveOutcome]>([
    ["Save", (user) => user.click(screen.getByRole("button", { name: "Save" })), true, "saved"],
    ["Save that fails", (user) => user.click(screen.getByRole("button", { name: "Save" })), false, "cancelled"],
    ["Don't save", (user) => user.click(screen.getByRole("button", { name: "Don't save" })), true, "not-saved"],
    ["Cancel", (user) => user.click(screen.getByRole("button", { name: "Cancel" })), true, "cancelled"],
    ["Escape", (user) => user.keyboard("{Escape}"), true, "cancelled"],
  ])("answered with %s gives the outcome, and the focus goes back", async (_name, answer, saves, outcome) => {
    const user = userEvent.setup();
    const questions = await pageWithQuestions();
    const save = vi.fn(async () => saves);
    let asked!: Promise<SaveOutcome>;
    act(() => {
      asked = askToSave(questions, PATH, save);
    });

    const dialog = await screen.findByRole("dialog", { name: `Save changes to ${PATH}?` });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect([...dialog.querySelectorAll("button")].map((button) => button.textContent)).toEqual([
      "Save",
      "Don't save",
      "Cancel",
    ]);
    expect(screen.getByRole("button", { name: "Save" })).toHaveFocus();

    await answer(user);
    expect(await asked).toBe(outcome);
    expect(save).toHaveBeenCalledTimes(_name.startsWith("Save") ? 1 : 0);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Before" })).toHaveFocus();
  });

  it("keeps Tab and Shift+Tab on its own buttons", async () => {
    const user = userEvent.setup();
    const questions = await pageWithQuestions();
    act(() => void askToSave(questions, PATH, async () => true));
    await screen.findByRole("dialog");
    await user.tab();
    expect(screen.getByRole("button", { name: "Don't save" })).toHaveFocus();
    await user.tab();
    await user.tab();
    expect(screen.getByRole("button", { name: "Save" })).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
  });

  it("shows questions one at a time, in the order asked", async () => {
    const user = userEvent.setup();
    const questions = await pageWithQuestions();
    let first!: Promise<SaveOutcome>;
    let second!: Promise<SaveOutcome>;
    act(() => {
      first = askToSave(questions, "a.txt", async () => true);
      second = askToSave(questions, "b.txt", async () => true);
    });
    expect(await screen.findByRole("dialog", { name: "Save changes to a.txt?" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Don't save" }));
    expect(await first).toBe("not-saved");
    expect(await screen.findByRole("dialog", { name: "Save changes to b.txt?" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(await second).toBe("cancelled");
  });
});

describe("a question with its own focus", () => {
  it("focuses the answer it names", () => {
    const onAnswer = vi.fn();
    render(
      <QuestionDialog
        question={{
          text: "Start over?",
          answers: [
            { id: "go", label: "Go", primary: true },
            { id: "stop", label: "Stop" },
          ],
          cancel: "stop",
          focus: "stop",
        }}
        onAnswer={onAnswer}
      />,
    );
    expect(screen.getByRole("button", { name: "Stop" })).toHaveFocus();
    expect(screen.getByRole("button", { name: "Go" })).toHaveClass("primary-btn");
  });
});

describe("Questions", () => {
  it("ignores an answer to a question that is no longer asked", async () => {
    const questions = new Questions();
    const asked = questions.ask({ text: "Q?", answers: [{ id: "a", label: "A" }], cancel: "a" });
    const { key } = questions.getSnapshot()!;
    questions.answer(key + 1, "a");
    expect(questions.getSnapshot()?.key).toBe(key);
    questions.answer(key, "a");
    expect(await asked).toBe("a");
    questions.answer(key, "a");
    expect(questions.getSnapshot()).toBeNull();
  });
});
