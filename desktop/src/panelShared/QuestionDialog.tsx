import { useId, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import type { Question } from "./questions";
import "./panelShared.css";

export interface QuestionDialogProps {
  question: Question;
  onAnswer: (id: string) => void;
}

/**
 * A question over the whole page. Focus stays on its buttons while it is open and goes back where
 * it was when it closes; Escape gives the question's cancelling answer.
 */
export function QuestionDialog({ question, onAnswer }: QuestionDialogProps) {
  const textId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  const focusId = question.focus ?? question.answers[0]?.id;

  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const buttons = [...(dialog.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    buttons.find((button) => button.dataset.answer === focusId)?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, [focusId]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onAnswer(question.cancel);
      return;
    }
    if (event.key !== "Tab") return;
    const buttons = [...(dialog.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : at === buttons.length - 1 ? 0 : at + 1;
    event.preventDefault();
    buttons[next].focus();
  };

  return (
    // A press on the backdrop must not move the focus out of the dialog.
    <div className="question-backdrop" onMouseDown={(event) => event.preventDefault()}>
      <div
        ref={dialog}
        className="question-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={textId}
        onKeyDown={onKeyDown}
      >
        <p id={textId} className="question-text">
          {question.text}
        </p>
        <div className="question-actions">
          {question.answers.map((answer) => (
            <button
              key={answer.id}
              type="button"
              data-answer={answer.id}
              className={answer.primary ? "primary-btn small" : "ghost-btn"}
              onClick={() => onAnswer(answer.id)}
            >
              {answer.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
