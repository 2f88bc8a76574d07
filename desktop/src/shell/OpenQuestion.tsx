import { useSyncExternalStore } from "react";
import { useAppServices } from "../appServices";
import { QuestionDialog } from "./QuestionDialog";

/** The question the page is asking, over whatever screen is shown. */
export function OpenQuestion() {
  const { questions } = useAppServices();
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
