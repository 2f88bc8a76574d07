// Questions the page puts to the user in a dialog of its own ("Save changes to <path>?"): asked by
// plain code, drawn by QuestionDialog, one at a time in the order asked.
import { Listeners } from "../listeners";

export interface QuestionAnswer {
  id: string;
  label: string;
  /** Drawn as the main button. */
  primary?: boolean;
}

export interface Question {
  text: string;
  /** The buttons, in order. */
  answers: readonly QuestionAnswer[];
  /** The answer that Escape gives: the one that changes nothing. */
  cancel: string;
  /** The answer focused when the dialog opens; the first one when absent. */
  focus?: string;
}

export interface AskedQuestion extends Question {
  /** Tells one asking from the next, also of the same question. */
  key: number;
}

interface Waiting {
  question: AskedQuestion;
  answer: (id: string) => void;
}

export class Questions {
  private readonly waiting: Waiting[] = [];
  private readonly listeners = new Listeners();
  private asked = 0;

  /** Resolves with the id of the answer the user chose. */
  ask(question: Question): Promise<string> {
    return new Promise((resolve) => {
      this.waiting.push({ question: { ...question, key: ++this.asked }, answer: resolve });
      if (this.waiting.length === 1) this.listeners.notify();
    });
  }

  /** The question on screen, if any. */
  getSnapshot = (): AskedQuestion | null => this.waiting[0]?.question ?? null;

  readonly subscribe = this.listeners.subscribe;

  /** The user answered the question on screen (`key`); an answer to one already gone is ignored. */
  answer(key: number, id: string): void {
    const current = this.waiting[0];
    if (!current || current.question.key !== key) return;
    this.waiting.shift();
    current.answer(id);
    this.listeners.notify();
  }
}
