import { useSyncExternalStore } from "react";
import { QuestionDialog } from "./QuestionDialog";
import type { Questions } from "./questions";

/** The question the page is asking, over whatever screen is shown. */
export function OpenQuestion({ questions }: { questions: Questions }) {
  const question = useSyncExternalStore(questions.subscribe, questions.getSnapshot);
  if (!question) return null;
  return (
    <QuestionDialog
      key={question.key}
      question={question}
      onAnswer={(answer) => questions.answer(question.key, answer)}
    />
  );
}
