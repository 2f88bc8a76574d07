// Unsaved changes that leaving would drop: panels say when they hold some and how to save them,
// and whatever would drop them (signing out, another project folder, closing the window) asks here
// first. The user is asked once for each panel that holds changes.
import { Listeners } from "../listeners";
import type { Questions } from "./questions";

export const SAVE = "save";
export const DONT_SAVE = "dont-save";
export const CANCEL = "cancel";

export function saveQuestionText(path: string): string {
  return `Save changes to ${path}?`;
}

/** "cancelled" after Cancel, Escape, or a Save that failed (the panel shows why). */
export type SaveOutcome = "saved" | "not-saved" | "cancelled";

/**
 * Asks "Save changes to <path>?". Save calls `save`, which gives false when the write failed; the
 * action that asked goes on after "saved" and "not-saved" only.
 */
export async function askToSave(
  questions: Questions,
  path: string,
  save: () => Promise<boolean>,
): Promise<SaveOutcome> {
  const answer = await questions.ask({
    text: saveQuestionText(path),
    answers: [
      { id: SAVE, label: "Save", primary: true },
      { id: DONT_SAVE, label: "Don't save" },
      { id: CANCEL, label: "Cancel" },
    ],
    cancel: CANCEL,
  });
  if (answer === DONT_SAVE) return "not-saved";
  if (answer === SAVE && (await save())) return "saved";
  return "cancelled";
}

export interface UnsavedWork {
  /** Writes the changes; false when that failed (the panel shows why). */
  save(): Promise<boolean>;
  /** Called after "Don't save", before the action goes on. */
  discard?(): void;
}

export interface UnsavedRegistration {
  /** The path the changes belong to, or null once there are none. */
  setUnsaved(path: string | null): void;
  /** The panel is gone: its changes no longer count. */
  dispose(): void;
}

interface Entry {
  work: UnsavedWork;
  path: string | null;
}

export class UnsavedChangesGuard {
  private readonly entries = new Set<Entry>();
  private readonly listeners = new Listeners();
  private unsaved = false;

  constructor(private readonly questions: Questions) {}

  register(work: UnsavedWork): UnsavedRegistration {
    const entry: Entry = { work, path: null };
    this.entries.add(entry);
    return {
      setUnsaved: (path) => {
        if (!this.entries.has(entry)) return;
        entry.path = path;
        this.changed();
      },
      dispose: () => {
        this.entries.delete(entry);
        this.changed();
      },
    };
  }

  /** Whether any panel holds unsaved changes; subscribers hear each change of it. */
  getSnapshot = (): boolean => this.unsaved;

  readonly subscribe = this.listeners.subscribe;

  /**
   * Asks about each panel's unsaved changes in turn. True when the action may go on: nothing was
   * unsaved, or every question was answered with a successful Save or "Don't save".
   */
  async confirmLeave(): Promise<boolean> {
    for (const entry of [...this.entries]) {
      const path = entry.path;
      if (path === null || !this.entries.has(entry)) continue;
      const outcome = await askToSave(this.questions, path, () => entry.work.save());
      if (outcome === "cancelled") return false;
      if (outcome === "not-saved") entry.work.discard?.();
    }
    return true;
  }

  private changed(): void {
    const unsaved = [...this.entries].some((entry) => entry.path !== null);
    if (unsaved === this.unsaved) return;
    this.unsaved = unsaved;
    this.listeners.notify();
  }
}
